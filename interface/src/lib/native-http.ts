import { errorText, invoke } from "./shell";

export interface NativeHttpRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: string | null;
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
}

export interface NativeHttpResponse {
  status: number;
  statusText: string;
  headers: [string, string][];
  body: string;
  /** "base64" when the body's bytes are not text and `body` holds them base64-encoded. */
  bodyEncoding?: "base64";
}

/** The response body's exact bytes. */
export function nativeBodyBytes(response: NativeHttpResponse): Uint8Array {
  const body = response.body ?? "";
  if (response.bodyEncoding !== "base64") return new TextEncoder().encode(body);
  const raw = atob(body);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

/** The response body as text (bytes that are not UTF-8 become replacement characters). */
export function nativeBodyText(response: NativeHttpResponse): string {
  if (response.bodyEncoding !== "base64") return response.body ?? "";
  return new TextDecoder().decode(nativeBodyBytes(response));
}

/**
 * Sends a request from the native side (plug-in "http"), outside the page's policy. A
 * failure (no connection, refused by the URL scope) rejects with an Error whose message
 * is the native side's text, as the web fetch's failures do.
 */
export async function nativeFetch(request: NativeHttpRequest): Promise<NativeHttpResponse> {
  const args: Record<string, unknown> = {
    method: request.method,
    url: request.url,
    headers: request.headers,
    body: request.body,
  };
  if (request.maxRedirections !== undefined) args.maxRedirections = request.maxRedirections;
  if (request.connectTimeout !== undefined) args.connectTimeout = request.connectTimeout;
  if (request.proxy !== undefined) args.proxy = request.proxy;
  try {
    return await invoke<NativeHttpResponse>("plugin:http|fetch", args);
  } catch (e) {
    throw e instanceof Error ? e : new Error(errorText(e, "Network request failed"));
  }
}

export function headersToPairs(headers: HeadersInit | undefined): [string, string][] {
  if (!headers) return [];
  if (Array.isArray(headers)) return headers.map(([k, v]) => [String(k), String(v)]);
  if (typeof Headers !== "undefined" && headers instanceof Headers) {
    const out: [string, string][] = [];
    headers.forEach((v, k) => out.push([k, v]));
    return out;
  }
  return Object.entries(headers as Record<string, string>).map(([k, v]) => [k, String(v)]);
}
