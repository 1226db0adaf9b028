import type { ProgressUpdate } from "@/features/connection/progress";

export const DISCOVERY_PHASES: Record<string, { label: string; description: string }> = {
  discovery: { label: "Discovery", description: "Mapping key pages and states" },
  generation: { label: "Handing Off", description: "Packaging visual contexts for flows" },
  done: { label: "Discovery Complete", description: "Visual contexts ready for flow generation" },
};

export interface DiscoveryProgressInput {
  status?: string;
  current_phase?: string;
  visual_states_identified?: number;
}

type Update = Pick<ProgressUpdate, "status" | "message" | "percentage"> & Partial<Pick<ProgressUpdate, "phase" | "details" | "data">>;

const objectOf = (v: unknown): Record<string, unknown> | undefined =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
const numberOf = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

const CONTEXT_MESSAGE = /(?:captured|extracted|loaded)\s+visual context\s*#(\d+)/i;

/** What the discovery card shows, derived from the record and the updates on every render. */
export function deriveDiscoveryView(progress: DiscoveryProgressInput | null | undefined, updates: Update[], isStopping = false) {
  const latest = updates[updates.length - 1];
  const details = objectOf(latest?.details) ?? {};
  const rawStatus = latest?.status || progress?.status || "running";
  const displayStatus: "running" | "completed" | "failed" =
    rawStatus === "completed" || rawStatus === "stopped" || rawStatus === "cancelled" ? "completed" : rawStatus === "failed" ? "failed" : "running";
  const stopping = rawStatus === "stopping" || isStopping;
  const percentages = updates.map((u) => numberOf(u.percentage)).filter((p): p is number => p !== undefined);
  const percentage = displayStatus === "completed" ? 100 : percentages.length ? Math.max(...percentages) : 0;

  let visualContexts: number | undefined;
  for (let i = updates.length - 1; i >= 0 && visualContexts === undefined; i--) visualContexts = numberOf(objectOf(updates[i].data)?.visual_contexts);
  for (let i = updates.length - 1; i >= 0 && visualContexts === undefined; i--) {
    const m = CONTEXT_MESSAGE.exec(updates[i].message ?? "");
    if (m) visualContexts = Number(m[1]);
  }
  if (visualContexts === undefined) visualContexts = numberOf(progress?.visual_states_identified);

  const phase = latest?.phase || progress?.current_phase || "discovery";
  let agentSteps: number | undefined;
  for (let i = updates.length - 1; i >= 0 && agentSteps === undefined; i--) agentSteps = numberOf(objectOf(updates[i].details)?.agent_step_count);

  return {
    details,
    rawStatus,
    displayStatus,
    stopping,
    percentage,
    visualContexts,
    phase: DISCOVERY_PHASES[phase] ?? DISCOVERY_PHASES.discovery,
    agentSteps,
  };
}

/** The first `limit` characters without trailing blanks and an ellipsis, when the text is longer. */
export function shortened(text: string, limit: number): string | null {
  return text.length > limit ? `${text.slice(0, limit).trimEnd()}…` : null;
}
