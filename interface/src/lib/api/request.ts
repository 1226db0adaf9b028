import { apiRequest, authHeaders, type Query } from "./client";

export interface CallOptions {
  body?: unknown;
  query?: Query;
  responseType?: "json" | "text" | "arrayBuffer";
}

/** One endpoint call: bearer token, JSON body when given, JSON type for body methods. */
export function call<T = unknown>(method: string, path: string, accessToken: string, options: CallOptions = {}): Promise<T> {
  return apiRequest<T>(path, {
    method,
    headers: authHeaders(accessToken, method),
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
    query: options.query,
    responseType: options.responseType,
  });
}
