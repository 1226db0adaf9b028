import {
  extractActiveFlowGenerations,
  isCompleteEvent,
  isTerminalEvent,
  type ActiveFlowGeneration,
  type ProgressUpdate,
} from "@/features/connection/progress";

export const ACTIVE_OPERATIONS_LIMIT = 10;

type UpdateMap = Record<string, ProgressUpdate[]>;

export interface ActiveDiscovery {
  sessionId: string;
  targetUrl?: string;
  message: string;
  percentage: number;
  startedAt: number;
}
export interface ActiveFuzzing {
  taskId: string;
  projectId?: string;
  message: string;
  percentage: number;
  phase?: string;
  startedAt: number;
}
export interface ActiveRefinement {
  executionId: string;
  percentage: number;
  phase?: string;
  startTime: number;
  lastUpdateTime: number;
}
export interface ActivePersonaGeneration {
  taskId: string;
  message: string;
  percentage: number;
  phase?: string;
  startedAt: number;
}

const objectOf = (v: unknown): Record<string, unknown> | undefined =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
const cappedPercentage = (v: unknown) => Math.min(typeof v === "number" && Number.isFinite(v) ? v : 0, 99);

function isRunning(latest: ProgressUpdate, alsoStopped: string[] = []): boolean {
  if (isTerminalEvent(latest.type)) return false;
  return !["completed", "failed", "stopped", ...alsoStopped].includes(latest.status);
}

/** Runs `entry` over every running job that `select` picks, newest first, at most the limit. */
function collect<T>(
  map: UpdateMap,
  select: (list: ProgressUpdate[]) => boolean,
  entry: (key: string, list: ProgressUpdate[], latest: ProgressUpdate) => T,
  alsoStopped: string[] = [],
): T[] {
  const jobs: { startedAt: number; value: T }[] = [];
  for (const [key, list] of Object.entries(map)) {
    if (!list?.length || !select(list)) continue;
    const latest = list[list.length - 1];
    if (!isRunning(latest, alsoStopped)) continue;
    jobs.push({ startedAt: list[0].timestamp, value: entry(key, list, latest) });
  }
  return jobs
    .sort((a, b) => b.startedAt - a.startedAt)
    .slice(0, ACTIVE_OPERATIONS_LIMIT)
    .map((j) => j.value);
}

const anyTypeStarts = (prefix: string) => (list: ProgressUpdate[]) => list.some((u) => u.type.startsWith(prefix));

function currentUrlOf(u: ProgressUpdate): string | undefined {
  const url = objectOf(u.details)?.current_url;
  return typeof url === "string" && url ? url : undefined;
}

export function extractActiveDiscoveries(map: UpdateMap): ActiveDiscovery[] {
  return collect(map, anyTypeStarts("discovery:"), (key, list, latest) => {
    let targetUrl: string | undefined;
    for (let i = list.length - 1; i >= 0 && !targetUrl; i--) targetUrl = currentUrlOf(list[i]);
    return {
      sessionId: key,
      targetUrl,
      message: latest.message || "Discovery in progress...",
      percentage: cappedPercentage(latest.percentage),
      startedAt: list[0].timestamp,
    };
  });
}

export function extractActiveFuzzings(map: UpdateMap): ActiveFuzzing[] {
  return collect(map, anyTypeStarts("fuzzing:"), (key, list, latest) => {
    const projectId = objectOf(latest.data)?.project_id;
    return {
      taskId: key,
      ...(typeof projectId === "string" ? { projectId } : {}),
      message: latest.message || "Generating edge case flows...",
      percentage: cappedPercentage(latest.percentage),
      phase: latest.phase,
      startedAt: list[0].timestamp,
    };
  });
}

const REFINEMENT_WORDS = ["refin", "improv", "enhanc", "optimi"];

export function isRefinementSession(list: ProgressUpdate[]): boolean {
  return list.some((u) => {
    const message = (u.message ?? "").toLowerCase();
    if (REFINEMENT_WORDS.some((w) => message.includes(w))) return true;
    const data = objectOf(u.data);
    return isCompleteEvent(u.type) && !!data && ("flow_refined" in data || "refinement_complete" in data);
  });
}

export function extractActiveRefinements(map: UpdateMap, now = Date.now()): ActiveRefinement[] {
  return collect(
    map,
    isRefinementSession,
    (key, list, latest) => ({
      executionId: key,
      percentage: cappedPercentage(latest.percentage),
      phase: latest.phase,
      startTime: list[0].timestamp ?? now,
      lastUpdateTime: latest.timestamp ?? now,
    }),
    ["cancelled"],
  );
}

export function extractActivePersonaGenerations(map: UpdateMap): ActivePersonaGeneration[] {
  return collect(map, anyTypeStarts("persona_generation:"), (key, list, latest) => ({
    taskId: key,
    message: latest.message || "Generating personas...",
    percentage: cappedPercentage(latest.percentage),
    phase: latest.phase,
    startedAt: list[0].timestamp,
  }));
}

export interface ActiveOperations {
  discoveries: ActiveDiscovery[];
  generations: ActiveFlowGeneration[];
  fuzzings: ActiveFuzzing[];
  refinements: ActiveRefinement[];
  personaGenerations: ActivePersonaGeneration[];
  total: number;
}

export function extractActiveOperations(map: UpdateMap): ActiveOperations {
  const ops = {
    discoveries: extractActiveDiscoveries(map),
    generations: extractActiveFlowGenerations(map, ACTIVE_OPERATIONS_LIMIT),
    fuzzings: extractActiveFuzzings(map),
    refinements: extractActiveRefinements(map),
    personaGenerations: extractActivePersonaGenerations(map),
  };
  const total =
    ops.discoveries.length + ops.generations.length + ops.fuzzings.length + ops.refinements.length + ops.personaGenerations.length;
  return { ...ops, total };
}

/** "Discovering " and the target's host and path, or the raw text when it is no URL. */
export function discoveryTitle(targetUrl: string | undefined): string {
  if (!targetUrl) return "Discovering target";
  return `Discovering ${hostAndPath(targetUrl)}`;
}

export function hostAndPath(text: string): string {
  try {
    const url = new URL(text);
    return `${url.host}${url.pathname}`;
  } catch {
    return text;
  }
}
