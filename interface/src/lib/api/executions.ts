import { call } from "./request";

export type Execution = Record<string, unknown> & { id: string };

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
  const r = await call<{ executions: Execution[]; total: number; limit: number; offset: number }>(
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
