import { call } from "./request";

export type ExecutionStatus = "pending" | "running" | "completed" | "failed" | "cancelled";

export interface ExecutionSummary {
  id: string;
  flow_id: string;
  flow_name?: string | null;
  project_name?: string | null;
  status: ExecutionStatus | string;
  steps_total: number;
  steps_passed: number;
  steps_failed: number;
  total_duration_ms: number | null;
  started_at: string | null;
  created_at: string;
}

export interface AssertionResult {
  id: string;
  status: string;
  assertion_type: string;
  assertion_description?: string;
  expected_value?: string | null;
  actual_value?: string | null;
  error_message?: string | null;
  agent_reasoning?: string | null;
}

export interface StepExecution {
  id: string;
  step_id: string;
  step_number: number;
  status: string;
  duration_ms: number | null;
  page_url?: string | null;
  agent_action?: string | null;
  agent_reasoning?: string | null;
  screenshot_path?: string | null;
  error_message?: string | null;
  assertion_results?: AssertionResult[] | null;
}

export interface Execution extends ExecutionSummary {
  completed_at?: string | null;
  persona_id?: string | null;
  persona_context?: string | null;
  step_executions?: StepExecution[] | null;
}

export function executeFlow(flowId: string, token: string, options: { browserProfileId?: string | null; personaId?: string | null } = {}) {
  const body: Record<string, string> = {};
  if (options.browserProfileId) body.browser_profile_id = options.browserProfileId;
  if (options.personaId) body.persona_id = options.personaId;
  return call<{ execution_id: string }>("POST", `/api/v1/flows/${flowId}/execute`, token, {
    body: Object.keys(body).length ? body : undefined,
  });
}

export const cancelFlowExecution = (flowId: string, executionId: string, token: string) =>
  call<unknown>("POST", `/api/v1/flows/${flowId}/executions/${executionId}/cancel`, token);

export const getExecutionById = (id: string, token: string) =>
  call<Execution>("GET", `/api/v1/flow-executions/${id}`, token);

export async function getProjectExecutions(
  projectId: string,
  token: string,
  options: { limit?: number; offset?: number; status?: string } = {},
) {
  const r = await call<{ executions: ExecutionSummary[]; total: number; limit: number; offset: number }>(
    "GET",
    `/api/v1/projects/${projectId}/executions`,
    token,
    {
      query: {
        limit: options.limit,
        offset: options.offset,
        status: options.status && options.status !== "all" ? options.status : undefined,
      },
    },
  );
  return { items: r.executions, total: r.total, limit: r.limit, offset: r.offset };
}
