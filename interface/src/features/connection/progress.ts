import { formatDistanceToNow } from "date-fns";

export interface ProgressUpdate {
  type: string;
  session_id?: string;
  task_id?: string;
  execution_id?: string;
  status: string;
  message: string;
  percentage: number;
  phase?: string;
  step?: number;
  total_steps?: number;
  flow_id?: string;
  details?: unknown;
  data?: unknown;
  plan?: unknown[];
  timestamp: number;
}

export const CONTEXT_NAMES = ["discovery", "generation", "refinement", "fuzzing", "persona_generation", "execution"] as const;
export type ContextName = (typeof CONTEXT_NAMES)[number];

export const isCompleteEvent = (type: string) => type.endsWith(":complete");
export const isErrorEvent = (type: string) => type.endsWith(":error");
export const isStoppedEvent = (type: string) => type.endsWith(":stopped");
export const isTerminalEvent = (type: string) => isCompleteEvent(type) || isErrorEvent(type) || isStoppedEvent(type);

export function getEventContext(type: string): ContextName | null {
  const colon = type.indexOf(":");
  if (colon < 0) return null;
  const prefix = type.slice(0, colon);
  return (CONTEXT_NAMES as readonly string[]).includes(prefix) ? (prefix as ContextName) : null;
}

export const isDiscoveryEvent = (u: Pick<ProgressUpdate, "type">) => u.type.startsWith("discovery:");
export const isExecutionEvent = (u: Pick<ProgressUpdate, "type">) => u.type.startsWith("execution:");

export type DisplayStatus = "idle" | "running" | "completed" | "failed";

export function deriveProgressStatus(type: string, status?: string | null): "running" | "completed" | "failed" {
  if (isCompleteEvent(type) || status === "completed") return "completed";
  if (isErrorEvent(type) || isStoppedEvent(type) || status === "failed" || status === "stopped") return "failed";
  return "running";
}

export function calculateLatestPercentage(
  updates: Pick<ProgressUpdate, "percentage">[],
  status: string,
  percentage?: number | null,
): number {
  let value: number;
  if (typeof percentage === "number" && Number.isFinite(percentage)) value = percentage;
  else {
    const numbers = updates.map((u) => u.percentage).filter((p): p is number => typeof p === "number" && Number.isFinite(p));
    value = numbers.length ? Math.max(...numbers) : 0;
  }
  return status === "completed" ? 100 : Math.min(value, 99);
}

export function formatUpdateTimestamp(ms: unknown): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "";
  try {
    return formatDistanceToNow(new Date(ms), { addSuffix: true });
  } catch {
    return new Date(ms).toLocaleTimeString();
  }
}

export const progressStatusMeta: Record<DisplayStatus, { label: string; color: string; icon: "spinner" | "check" | "warning" }> = {
  idle: { label: "Waiting", color: "muted", icon: "spinner" },
  running: { label: "Running", color: "blue", icon: "spinner" },
  completed: { label: "Completed", color: "green", icon: "check" },
  failed: { label: "Failed", color: "red", icon: "warning" },
};

const TERMINAL_STATUSES = new Set(["completed", "failed", "cancelled", "canceled", "stopped"]);

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

function defaultStatus(type: string): string {
  if (isCompleteEvent(type)) return "completed";
  if (isErrorEvent(type)) return "failed";
  if (isStoppedEvent(type)) return "stopped";
  return "running";
}

/** One "test:status" payload as the store keeps it. */
export function toProgressUpdate(payload: unknown, now: number): ProgressUpdate {
  const p = (payload && typeof payload === "object" && !Array.isArray(payload) ? payload : {}) as Record<string, unknown>;
  const type = text(p.type) ?? "status";
  // Fields in the order the views read them; absent optional values stay absent.
  const update = { type } as ProgressUpdate;
  for (const key of ["session_id", "task_id", "execution_id"] as const) {
    const v = text(p[key]);
    if (v !== undefined) update[key] = v;
  }
  update.status = text(p.status) ?? defaultStatus(type);
  update.message = text(p.message) ?? text(p.reason) ?? "";
  update.percentage = num(p.percentage) ?? 0;
  if (text(p.phase) !== undefined) update.phase = text(p.phase);
  if (num(p.step) !== undefined) update.step = num(p.step);
  if (num(p.total_steps) !== undefined) update.total_steps = num(p.total_steps);
  if (text(p.flow_id) !== undefined) update.flow_id = text(p.flow_id);
  if (p.details !== undefined) update.details = p.details;
  if (p.data !== undefined) update.data = p.data;
  if (Array.isArray(p.plan)) update.plan = p.plan;
  update.timestamp = now;
  return update;
}

export function jobKeyOf(u: Pick<ProgressUpdate, "session_id" | "task_id" | "execution_id">): string | null {
  for (const key of [u.session_id, u.task_id, u.execution_id]) if (key) return key;
  return null;
}

export function isTerminalUpdate(u: Pick<ProgressUpdate, "type" | "status">): boolean {
  return isTerminalEvent(u.type) || TERMINAL_STATUSES.has(u.status);
}

export const MAX_UPDATES_PER_KEY = 100;

const sameProgress = (a: ProgressUpdate, b: ProgressUpdate) =>
  a.type === b.type && a.message === b.message && a.percentage === b.percentage && a.step === b.step && a.total_steps === b.total_steps;

/** The key's list after one update: a repeat replaces the last entry; at most 100 are kept. */
export function appendUpdate(list: ProgressUpdate[] | undefined, update: ProgressUpdate): ProgressUpdate[] {
  const current = list ?? [];
  const last = current[current.length - 1];
  const next = last && sameProgress(last, update) ? [...current.slice(0, -1), update] : [...current, update];
  return next.length > MAX_UPDATES_PER_KEY ? next.slice(next.length - MAX_UPDATES_PER_KEY) : next;
}

/** Delay before a terminal job's list is cleared, or null when it stays. */
export function clearDelayFor(context: ContextName | null): number | null {
  if (context === "discovery") return 2_000;
  if (context === "generation" || context === "refinement" || context === "fuzzing") return 10_000;
  return null;
}

export function errorToastTitle(context: ContextName | null): string {
  if (!context) return "Task Error";
  return `${context.charAt(0).toUpperCase()}${context.slice(1)} Error`;
}

export function isFlowGenerationSession(updates: ProgressUpdate[]): boolean {
  if (!updates.length) return false;
  const latest = updates[updates.length - 1];
  const message = (latest.message ?? "").toLowerCase();
  if (message.includes("generat") && message.includes("flow")) return true;
  if (
    isCompleteEvent(latest.type) &&
    latest.data !== null &&
    typeof latest.data === "object" &&
    !Array.isArray(latest.data) &&
    "flows_generated" in (latest.data as object)
  ) {
    return true;
  }
  return latest.phase === "generation";
}

export interface ActiveFlowGeneration {
  sessionId: string;
  projectId?: string;
  message: string;
  percentage: number;
  phase?: string;
  startedAt: number;
}

export function extractActiveFlowGenerations(map: Record<string, ProgressUpdate[]>, limit = 5): ActiveFlowGeneration[] {
  const entries: ActiveFlowGeneration[] = [];
  for (const [key, list] of Object.entries(map)) {
    if (!list?.length || !isFlowGenerationSession(list)) continue;
    const latest = list[list.length - 1];
    if (isTerminalEvent(latest.type) || ["completed", "failed", "stopped"].includes(latest.status)) continue;
    const data = latest.data && typeof latest.data === "object" ? (latest.data as Record<string, unknown>) : undefined;
    const entry: ActiveFlowGeneration = {
      sessionId: key,
      message: latest.message || "Generating flows...",
      percentage: Math.min(typeof latest.percentage === "number" ? latest.percentage : 0, 99),
      phase: latest.phase,
      startedAt: list[0].timestamp,
    };
    if (data && typeof data.project_id === "string") entry.projectId = data.project_id;
    entries.push(entry);
  }
  return entries.sort((a, b) => b.startedAt - a.startedAt).slice(0, limit);
}
