import { call } from "./request";

// Flow and step records are described by the flow pages; the client passes them through.
export type Flow = Record<string, unknown> & { id: string };
export type FlowStep = Record<string, unknown>;

export interface NewFlow {
  name: string;
  project_id: string;
  description?: string;
  target_url?: string;
}

export const createFlow = (flow: NewFlow, token: string) =>
  call<{ flow: Flow }>("POST", "/api/v1/flows", token, { body: flow });

export interface ProjectFlowsOptions {
  status?: string;
  search?: string;
  sessionId?: string;
}

const PAGE = 100;

function pageFlows(response: unknown): unknown[] {
  if (Array.isArray(response)) return response;
  if (response && typeof response === "object") {
    const r = response as Record<string, unknown>;
    if (Array.isArray(r.flows)) return r.flows;
    if (Array.isArray(r.data)) return r.data;
  }
  return [];
}

function isWrapper(item: unknown): item is { flow: Flow } {
  if (!item || typeof item !== "object") return false;
  const inner = (item as Record<string, unknown>).flow;
  return !!inner && typeof inner === "object" && !Array.isArray(inner);
}

/** Unwraps one page: when any element is a {flow} wrapper only the wrappers count. */
export function unwrapFlows(items: unknown[]): Flow[] {
  if (items.some(isWrapper)) return items.filter(isWrapper).map((w) => w.flow);
  return items as Flow[];
}

export async function getProjectFlows(projectId: string, token: string, options: ProjectFlowsOptions = {}): Promise<Flow[]> {
  const result: Flow[] = [];
  for (let offset = 0; ; offset += PAGE) {
    const response = await call<unknown>("GET", `/api/v1/projects/${projectId}/flows`, token, {
      query: {
        limit: String(PAGE),
        offset: String(offset),
        status: options.status,
        search: options.search,
        session_id: options.sessionId,
      },
    });
    const page = unwrapFlows(pageFlows(response));
    result.push(...page);
    if (page.length < PAGE) return result;
  }
}

export const getFlow = (id: string, token: string) => call<{ flow: Flow }>("GET", `/api/v1/flows/${id}`, token);
export const updateFlowMetadata = (id: string, fields: Record<string, unknown>, token: string) =>
  call<{ flow: Flow }>("PUT", `/api/v1/flows/${id}`, token, { body: fields });
export const deleteFlow = (id: string, token: string) =>
  call<string>("DELETE", `/api/v1/flows/${id}`, token, { responseType: "text" });
export const generateFlows = (projectId: string, token: string) =>
  call<{ status: string; message?: string }>("POST", "/api/v1/flows/generate", token, { body: { project_id: projectId } });
export const listFlowSteps = (id: string, token: string) =>
  call<{ steps: FlowStep[] }>("GET", `/api/v1/flows/${id}/steps`, token);
export const createFlowStep = (id: string, step: FlowStep, token: string) =>
  call<unknown>("POST", `/api/v1/flows/${id}/steps`, token, { body: step });
export const updateFlowStep = (id: string, stepId: string, step: FlowStep, token: string) =>
  call<unknown>("PATCH", `/api/v1/flows/${id}/steps/${stepId}`, token, { body: step });
export const deleteFlowStep = (id: string, stepId: string, token: string) =>
  call<string>("DELETE", `/api/v1/flows/${id}/steps/${stepId}`, token, { responseType: "text" });
export const moveFlowStep = (id: string, stepId: string, targetPosition: number, token: string) =>
  call<unknown>("POST", `/api/v1/flows/${id}/steps/${stepId}/move`, token, { body: { target_position: targetPosition } });

export interface RefineResult {
  task_id?: string;
  flow?: Flow;
  status?: string;
  message?: string;
}

export const refineFlow = (id: string, token: string, customInstructions?: string) =>
  call<RefineResult>("POST", `/api/v1/flows/${id}/refine`, token, {
    query: customInstructions ? { custom_instructions: customInstructions } : undefined,
  });

export interface FuzzingOptions {
  parentFlowId: string;
  maxScenarios?: number;
  scenarioType?: string;
  customInstructions?: string;
}

export async function generateFuzzingFlows(projectId: string, options: FuzzingOptions, token: string) {
  const body: Record<string, unknown> = {
    max_scenarios: options.maxScenarios ?? 1,
    parent_flow_id: options.parentFlowId,
  };
  if (options.scenarioType) body.scenario_type_focus = [options.scenarioType];
  if (options.customInstructions) body.custom_instructions = options.customInstructions;
  const result = await call<{ status?: string; message?: string; task_id?: string }>(
    "POST",
    `/api/v1/flows/projects/${projectId}/generate-fuzzing`,
    token,
    { body },
  );
  if (result.status === "failed") throw new Error(result.message || "Fuzzing generation failed to start");
  return result;
}
