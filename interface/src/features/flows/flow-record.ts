import type { StepRecord } from "./step-model";

/** A step as the flow editor holds it: any record the cloud sent, with its id. */
export type FlowStep = StepRecord & { id: string };

export const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
export const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** The records of a step list that carry an id, in the order of their step numbers. */
export function sortSteps(list: unknown): FlowStep[] {
  const steps = (Array.isArray(list) ? list : []).filter((s): s is FlowStep => !!s && typeof s === "object" && typeof (s as FlowStep).id === "string");
  return [...steps].sort((a, b) => (num(a.step_number) ?? 0) - (num(b.step_number) ?? 0));
}
