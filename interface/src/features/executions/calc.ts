import type { Execution, ExecutionSummary, StepExecution } from "@/lib/api/executions";
import { deriveProgressStatus, isExecutionEvent, type ProgressUpdate } from "@/features/connection/progress";

export function calculateExecutionProgress(done: number, total: number, finished: boolean): number {
  if (finished) return 100;
  if (!total) return 0;
  return Math.min(Math.round((done / total) * 100), 99);
}

export type ExecutionResult = "success" | "partial" | "failure";

export function getExecutionResult(passed: number, failed: number, total: number): ExecutionResult {
  if (failed === 0 && passed === total) return "success";
  if (failed > 0 && passed > 0) return "partial";
  if (failed > 0) return "failure";
  return "success";
}

/** When a run happened: its start, else its creation. */
export const runTimeOf = (e: Pick<ExecutionSummary, "started_at" | "created_at">) => e.started_at || e.created_at;
const timeOf = (e: Pick<ExecutionSummary, "started_at" | "created_at">) => new Date(runTimeOf(e)).getTime() || 0;

export type Trend = "up" | "down" | "stable";

export interface FlowGroup {
  flowId: string;
  flowName: string;
  projectName?: string | null;
  executions: ExecutionSummary[];
  totalRuns: number;
  passRate: number;
  avgDuration: number | null;
  lastRunStatus: string;
  lastRunTime: string;
  trend: Trend;
}

const isFinished = (e: ExecutionSummary) => e.status === "completed" || e.status === "failed";
const isClean = (e: ExecutionSummary) => e.status === "completed" && e.steps_failed === 0;
const cleanShare = (list: ExecutionSummary[]) => (list.length ? list.filter(isClean).length / list.length : 0);

export function trendOf(newestFirst: ExecutionSummary[]): Trend {
  const finished = newestFirst.filter(isFinished);
  if (finished.length < 4) return "stable";
  const diff = cleanShare(finished.slice(0, 3)) - cleanShare(finished.slice(3, 6));
  if (diff > 0.1) return "up";
  if (diff < -0.1) return "down";
  return "stable";
}

export function groupExecutionsByFlow(executions: ExecutionSummary[]): FlowGroup[] {
  const byFlow = new Map<string, ExecutionSummary[]>();
  for (const e of executions) {
    const list = byFlow.get(e.flow_id);
    if (list) list.push(e);
    else byFlow.set(e.flow_id, [e]);
  }
  const groups: FlowGroup[] = [];
  for (const [flowId, list] of byFlow) {
    const sorted = [...list].sort((a, b) => timeOf(b) - timeOf(a));
    const latest = sorted[0];
    const finished = sorted.filter(isFinished);
    const durations = sorted
      .map((e) => e.total_duration_ms)
      .filter((d): d is number => typeof d === "number" && d > 0);
    groups.push({
      flowId,
      flowName: latest.flow_name || "Unknown Flow",
      projectName: latest.project_name,
      executions: sorted,
      totalRuns: sorted.length,
      passRate: finished.length ? Math.round((finished.filter(isClean).length / finished.length) * 100) : 0,
      avgDuration: durations.length ? Math.round(durations.reduce((a, b) => a + b, 0) / durations.length) : null,
      lastRunStatus: latest.status,
      lastRunTime: runTimeOf(latest),
      trend: trendOf(sorted),
    });
  }
  return groups.sort((a, b) => (new Date(b.lastRunTime).getTime() || 0) - (new Date(a.lastRunTime).getTime() || 0));
}

export function filterGroupsByName(groups: FlowGroup[], query: string): FlowGroup[] {
  const q = query.trim().toLowerCase();
  if (!q) return groups;
  return groups.filter((g) => g.flowName.toLowerCase().includes(q) || (g.projectName ?? "").toLowerCase().includes(q));
}

export const isLive = (status: string) => status === "running" || status === "pending";

/** The latest execution event of every job key that has one. */
export function latestExecutionEvents(map: Record<string, ProgressUpdate[]>): Map<string, ProgressUpdate> {
  const out = new Map<string, ProgressUpdate>();
  for (const [key, list] of Object.entries(map)) {
    for (let i = (list?.length ?? 0) - 1; i >= 0; i--) {
      if (isExecutionEvent(list[i])) {
        out.set(key, list[i]);
        break;
      }
    }
  }
  return out;
}

/** Live percentages of the cards: only events that report both their step and the total count. */
export function livePercentages(latest: Map<string, ProgressUpdate>): Map<string, number> {
  const out = new Map<string, number>();
  for (const [key, u] of latest) {
    if (typeof u.step !== "number" || typeof u.total_steps !== "number") continue;
    const s = deriveProgressStatus(u.type, u.status);
    out.set(key, calculateExecutionProgress(u.step, u.total_steps, s === "completed" || s === "failed"));
  }
  return out;
}

// ---- execution details ----

export interface LiveState {
  currentStep: number;
  totalSteps: number;
  progress: number;
  status: "running" | "completed" | "failed";
  message: string;
  details: Record<string, unknown> | undefined;
  eventType: string;
  updates: ProgressUpdate[];
}

const detailsOf = (u: ProgressUpdate) =>
  u.details && typeof u.details === "object" && !Array.isArray(u.details) ? (u.details as Record<string, unknown>) : undefined;
const positive = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

export function deriveLiveState(updates: ProgressUpdate[] | undefined, stepsTotal: number | undefined): LiveState | null {
  const kept = (updates ?? []).filter(isExecutionEvent);
  if (!kept.length) return null;
  const latest = kept[kept.length - 1];
  const status = deriveProgressStatus(latest.type, latest.status);
  let step = positive(latest.step);
  if (step === 0) step = positive(detailsOf(latest)?.agent_step_count);
  for (const u of kept) step = Math.max(step, positive(u.step), positive(detailsOf(u)?.agent_step_count));
  const totalSteps = positive(latest.total_steps) || positive(stepsTotal) || 1;
  return {
    currentStep: step,
    totalSteps,
    progress: calculateExecutionProgress(step, totalSteps, status === "completed"),
    status,
    message: latest.message,
    details: detailsOf(latest),
    eventType: latest.type,
    updates: kept,
  };
}

/** The overview's duration: "-", "600ms", "12.3s", "2m 5s". */
export function formatOverviewDuration(ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "-";
  if (ms < 1_000) return `${ms}ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)}s`;
  return `${Math.floor(ms / 60_000)}m ${Math.floor((ms % 60_000) / 1000)}s`;
}

export interface StepCounts {
  passed: number;
  failed: number;
  skipped: number;
  pending: number;
  running: number;
  total: number;
}

export function stepCounts(e: Pick<Execution, "step_executions" | "steps_passed" | "steps_failed" | "steps_total">): StepCounts {
  const steps: StepExecution[] = e.step_executions ?? [];
  if (steps.length) {
    const c: StepCounts = { passed: 0, failed: 0, skipped: 0, pending: 0, running: 0, total: steps.length };
    for (const s of steps) if (s.status in c && s.status !== "total") c[s.status as keyof Omit<StepCounts, "total">]++;
    return c;
  }
  const passed = e.steps_passed ?? 0;
  const failed = e.steps_failed ?? 0;
  const total = e.steps_total ?? 0;
  return { passed, failed, skipped: 0, pending: Math.max(0, total - passed - failed), running: 0, total };
}

export const passRateOf = (e: Pick<Execution, "steps_passed" | "steps_total">) =>
  e.steps_total ? Math.round(((e.steps_passed ?? 0) / e.steps_total) * 100) : 0;

/** The persona name in a context whose first line reads "Persona: <name>". */
export function personaNameFromContext(context: string | null | undefined): string | null {
  if (!context) return null;
  const first = context.split("\n")[0];
  if (!first.startsWith("Persona: ")) return null;
  return first.slice("Persona: ".length).trim() || null;
}

export function priorityLabel(priority: unknown): { label: string; tone: string; warn: boolean } {
  if (priority === "critical") return { label: "Critical", tone: "purple", warn: false };
  if (priority === "high" || priority === 1) return { label: "High", tone: "red", warn: priority === "high" };
  if (priority === "medium" || priority === 2) return { label: "Medium", tone: "amber", warn: false };
  if (priority === "low" || priority === 3) return { label: "Low", tone: "slate", warn: false };
  return { label: "None", tone: "slate", warn: false };
}
