import { env } from "@/config/env";
import { isDesktopShell } from "@/lib/shell";
import {
  headersToPairs,
  nativeBodyBytes,
  nativeBodyText,
  nativeFetch,
  type NativeHttpRequest,
  type NativeHttpResponse,
} from "@/lib/native-http";

export type QueryValue = string | number | boolean | null | undefined;
export type Query = Record<string, QueryValue | QueryValue[]>;

export interface ApiRequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  query?: Query;
  responseType?: "json" | "text" | "arrayBuffer";
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
}

const STATUS_MESSAGES: Record<number, string> = {
  400: "The request was invalid. Please check your input and try again.",
  401: "Your session has expired. Please sign in again.",
  403: "You don't have permission to perform this action.",
  404: "The requested resource was not found.",
  405: "This action is not supported. Please try a different approach.",
  408: "The request timed out. Please check your connection and try again.",
  409: "A conflict occurred. The resource may have been modified by someone else.",
  422: "The data provided is invalid. Please check your input.",
  429: "Too many requests. Please wait a moment and try again.",
  500: "Something went wrong on our end. Please try again later.",
  502: "The server is temporarily unavailable. Please try again later.",
  503: "The service is temporarily unavailable. Please try again later.",
  504: "The request timed out. Please try again later.",
};

export function apiErrorMessage(status: number): string {
  return STATUS_MESSAGES[status] ?? "An unexpected error occurred. Please try again.";
}

export class ApiError extends Error {
  readonly status: number;
  readonly detail?: string;

  constructor(status: number, detail?: string) {
    super(apiErrorMessage(status));
    this.name = "ApiError";
    this.status = status;
    if (detail !== undefined) this.detail = detail;
  }
}

/** The server's explanation in an error body: "detail", else "message", else "error". */
export function errorDetail(body: unknown): string | undefined {
  if (!body || typeof body !== "object" || Array.isArray(body)) return undefined;
  const record = body as Record<string, unknown>;
  for (const key of ["detail", "message", "error"]) {
    const value = record[key];
    if (value === undefined || value === null || value === "") continue;
    return typeof value === "string" ? value : JSON.stringify(value);
  }
  return undefined;
}

export const MISSING_BASE_URL =
  "NEXT_PUBLIC_SERVER_API_URL is not configured. Add it to your environment (e.g., .env.local) before running the app.";

/** Resolves a path below the base (keeping the base's own path) and appends the query. */
export function buildRequestUrl(base: string, path: string, query?: Query): string {
  const trimmed = base.trim();
  if (!trimmed) throw new Error(MISSING_BASE_URL);
  const root = trimmed.endsWith("/") ? trimmed : `${trimmed}/`;
  const relative = path.startsWith("/") ? path.slice(1) : path;
  const url = new URL(relative, root);
  if (query) {
    for (const [name, value] of Object.entries(query)) {
      const values = Array.isArray(value) ? value : [value];
      for (const v of values) {
        if (v === undefined || v === null) continue;
        url.searchParams.append(name, String(v));
      }
    }
  }
  return url.toString();
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]", "::1"]);

export function isLocalHttpsBase(base: string): boolean {
  try {
    const url = new URL(base.trim());
    return url.protocol === "https:" && LOOPBACK_HOSTS.has(url.hostname);
  } catch {
    return false;
  }
}

export function usesNativeTransport(inShell: boolean, forceWeb: string | undefined, base: string): boolean {
  return inShell && forceWeb !== "1" && !isLocalHttpsBase(base);
}

interface TransportResponse {
  ok: boolean;
  status: number;
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface ApiClientConfig {
  baseUrl: string;
  inShell: boolean;
  forceWeb?: string;
  fetchImpl?: typeof fetch;
  nativeFetchImpl?: (request: NativeHttpRequest) => Promise<NativeHttpResponse>;
}

function fromNative(response: NativeHttpResponse): TransportResponse {
  return {
    ok: response.status >= 200 && response.status <= 299,
    status: response.status,
    text: async () => nativeBodyText(response),
    arrayBuffer: async () => {
      const bytes = nativeBodyBytes(response);
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
    },
  };
}

export function createApiClient(config: () => ApiClientConfig) {
  return async function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
    const cfg = config();
    const url = buildRequestUrl(cfg.baseUrl, path, options.query);
    const method = options.method ?? "GET";
    let response: TransportResponse;
    if (usesNativeTransport(cfg.inShell, cfg.forceWeb, cfg.baseUrl)) {
      const send = cfg.nativeFetchImpl ?? nativeFetch;
      const native = await send({
        method,
        url,
        headers: headersToPairs(options.headers),
        body: options.body ?? null,
        maxRedirections: options.maxRedirections,
        connectTimeout: options.connectTimeout,
        proxy: options.proxy,
      });
      response = fromNative(native);
    } else {
      const fetchImpl = cfg.fetchImpl ?? (typeof fetch === "function" ? fetch.bind(globalThis) : undefined);
      if (!fetchImpl) throw new Error("No fetch implementation is available in the current environment.");
      response = await fetchImpl(url, { method, headers: options.headers, body: options.body });
    }

    if (!response.ok) {
      console.error(`API Error: ${url} returned status ${response.status}`);
      let detail: string | undefined;
      try {
        detail = errorDetail(JSON.parse(await response.text()));
      } catch {
        detail = undefined;
      }
      throw new ApiError(response.status, detail);
    }

    switch (options.responseType ?? "json") {
      case "text":
        return (await response.text()) as T;
      case "arrayBuffer":
        return (await response.arrayBuffer()) as T;
      default:
        return JSON.parse(await response.text()) as T;
    }
  };
}

const IN_SHELL_AT_LOAD = isDesktopShell();

export const apiRequest = createApiClient(() => ({
  baseUrl: env.serverApiUrl,
  inShell: IN_SHELL_AT_LOAD,
  forceWeb: env.desktopHttpForceWeb,
}));

/** Headers of every endpoint: the bearer token, and the JSON type for methods that may carry a body. */
export function authHeaders(accessToken: string, method: string): Record<string, string> {
  const headers: Record<string, string> = { Authorization: `Bearer ${accessToken}` };
  if (method !== "GET" && method !== "DELETE") headers["Content-Type"] = "application/json";
  return headers;
}
