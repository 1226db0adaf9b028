import { call } from "./request";

export type DiscoverySession = Record<string, unknown> & { id: string };

export interface StartDiscovery {
  url: string;
  project_id: string;
  custom_instructions?: string;
  excluded_urls?: string[];
}

export const startDiscovery = (request: StartDiscovery, token: string) =>
  call<{ session_id: string; status: string }>("POST", "/api/v1/discovery/sessions", token, { body: request });
export const getGenerationProgress = (id: string, token: string) =>
  call<DiscoverySession>("GET", `/api/v1/discovery/sessions/${id}`, token);
export const deleteDiscoverySession = (id: string, token: string) =>
  call<string>("DELETE", `/api/v1/discovery/sessions/${id}`, token, { responseType: "text" });
export const stopDiscoverySession = (id: string, token: string) =>
  call<{ status: string }>("POST", `/api/v1/discovery/sessions/${id}/stop`, token);

export function listDiscoverySessions(
  projectId: string,
  token: string,
  options: { page?: number; pageSize?: number; status?: string; search?: string } = {},
) {
  const search = options.search?.trim();
  return call<{ sessions: DiscoverySession[]; total: number }>("GET", `/api/v1/projects/${projectId}/sessions`, token, {
    query: {
      page: options.page ?? 0,
      page_size: options.pageSize ?? 10,
      status: options.status && options.status !== "all" ? options.status : undefined,
      search: search ? search : undefined,
    },
  });
}
