// Pure assembly of a discovery session's story from its rows.

export interface VisualContextRow {
  id?: string;
  metadata?: {
    parsed_context?: { sections?: string[] } | null;
    sections?: string[] | null;
    primary_section?: string | null;
    step_number?: number | null;
    [key: string]: unknown;
  } | null;
  page_title?: string | null;
  url_pattern?: string | null;
  context_type?: string | null;
  [key: string]: unknown;
}

export interface SessionFlowRow {
  id: string;
  flow_id: string;
  name: string;
  status: string;
  created_at: string;
}

export interface StepGroup {
  stepNumber: number;
  pageTitle: string;
  pageUrl: string;
  contexts: VisualContextRow[];
}

export interface SessionStory<S = Record<string, unknown>> {
  session: S;
  contextsBySection: Record<string, VisualContextRow[]>;
  contextsByStep: StepGroup[];
  flowsByCategory: Record<string, SessionFlowRow[]>;
  stats: { totalContexts: number; landmarkCount: number; componentCount: number };
}

export function sectionsOf(context: VisualContextRow): string[] {
  const meta = context.metadata ?? {};
  const parsed = meta.parsed_context?.sections;
  if (Array.isArray(parsed) && parsed.length > 0) return parsed;
  if (Array.isArray(meta.sections) && meta.sections.length > 0) return meta.sections;
  if (meta.primary_section) return [meta.primary_section];
  return ["uncategorized"];
}

export const FLOW_CATEGORIES: [string, string[]][] = [
  ["E-commerce", ["cart", "checkout", "payment", "purchase", "order"]],
  ["User Account", ["login", "register", "sign up", "sign in", "account", "profile"]],
  ["Search & Filter", ["search", "filter", "sort", "find"]],
  ["Forms & Input", ["form", "input", "submit", "contact"]],
  ["Navigation", ["nav", "menu", "header", "footer"]],
];

export function categoryOf(flowName: string): string {
  const name = (flowName ?? "").toLowerCase();
  for (const [category, words] of FLOW_CATEGORIES) {
    if (words.some((w) => name.includes(w))) return category;
  }
  return "Other";
}

export function assembleStory<S>(session: S, contexts: VisualContextRow[], flows: SessionFlowRow[]): SessionStory<S> {
  const contextsBySection: Record<string, VisualContextRow[]> = {};
  for (const c of contexts) {
    for (const section of sectionsOf(c)) (contextsBySection[section] ??= []).push(c);
  }

  const steps = new Map<number, StepGroup>();
  for (const c of contexts) {
    const n = c.metadata?.step_number || 0;
    let group = steps.get(n);
    if (!group) {
      group = { stepNumber: n, pageTitle: c.page_title || "Unknown Page", pageUrl: c.url_pattern || "", contexts: [] };
      steps.set(n, group);
    }
    group.contexts.push(c);
  }
  const contextsByStep = [...steps.values()].sort((a, b) => a.stepNumber - b.stepNumber);

  const byCategory = new Map<string, SessionFlowRow[]>();
  for (const f of flows) {
    const category = categoryOf(f.name);
    byCategory.set(category, [...(byCategory.get(category) ?? []), f]);
  }
  const flowsByCategory: Record<string, SessionFlowRow[]> = {};
  for (const category of [...FLOW_CATEGORIES.map(([c]) => c), "Other"]) {
    const list = byCategory.get(category);
    if (list?.length) flowsByCategory[category] = list;
  }

  return {
    session,
    contextsBySection,
    contextsByStep,
    flowsByCategory,
    stats: {
      totalContexts: contexts.length,
      landmarkCount: contexts.filter((c) => c.context_type === "landmark").length,
      componentCount: contexts.filter((c) => c.context_type === "component").length,
    },
  };
}
