import { describe, expect, it, vi } from "vitest";
import {
  ApiError,
  apiErrorMessage,
  buildRequestUrl,
  createApiClient,
  errorDetail,
  isLocalHttpsBase,
  MISSING_BASE_URL,
  usesNativeTransport,
} from "@/lib/api/client";

describe("error texts per status", () => {
  it.each([
    [400, "The request was invalid. Please check your input and try again."],
    [401, "Your session has expired. Please sign in again."],
    [403, "You don't have permission to perform this action."],
    [404, "The requested resource was not found."],
    [405, "This action is not supported. Please try a different approach."],
    [408, "The request timed out. Please check your connection and try again."],
    [409, "A conflict occurred. The resource may have been modified by someone else."],
    [422, "The data provided is invalid. Please check your input."],
    [429, "Too many requests. Please wait a moment and try again."],
    [500, "Something went wrong on our end. Please try again later."],
    [502, "The server is temporarily unavailable. Please try again later."],
    [503, "The service is temporarily unavailable. Please try again later."],
    [504, "The request timed out. Please try again later."],
    [418, "An unexpected error occurred. Please try again."],
    [501, "An unexpected error occurred. Please try again."],
  ])("%i", (status, text) => {
    expect(apiErrorMessage(status)).toBe(text);
    const e = new ApiError(status);
    expect(e).toBeInstanceOf(Error);
    expect(e.name).toBe("ApiError");
    expect(e.message).toBe(text);
    expect(e.status).toBe(status);
  });

  it.each([
    [{ detail: "Flow not found", message: "m" }, "Flow not found"],
    [{ detail: "", message: "from message" }, "from message"],
    [{ error: "from error" }, "from error"],
    [{ detail: null, error: "e" }, "e"],
    [{ other: 1 }, undefined],
    [["detail"], undefined],
    ["text", undefined],
  ])("detail of %j", (body, detail) => {
    expect(errorDetail(body)).toBe(detail);
  });
});

describe("request URL", () => {
  it.each([
    ["https://api.example.com", "/api/v1/flows", "https://api.example.com/api/v1/flows"],
    ["https://api.example.com/", "api/v1/flows", "https://api.example.com/api/v1/flows"],
    ["https://example.com/prefix", "/api/v1/flows", "https://example.com/prefix/api/v1/flows"],
    ["https://example.com/prefix/", "/api/v1/flows", "https://example.com/prefix/api/v1/flows"],
    ["  https://example.com  ", "/x", "https://example.com/x"],
  ])("%s + %s", (base, path, url) => {
    expect(buildRequestUrl(base, path)).toBe(url);
  });

  it("appends lists in order and skips absent values", () => {
    const url = buildRequestUrl("https://e.com", "/p", { tag: ["a", "b"], none: undefined, nil: null, n: 3, flag: false });
    expect(url).toBe("https://e.com/p?tag=a&tag=b&n=3&flag=false");
  });

  it("adds no question mark without parameters", () => {
    expect(buildRequestUrl("https://e.com", "/api/v1/personas", { search: undefined })).toBe("https://e.com/api/v1/personas");
  });

  it("refuses an empty base", () => {
    expect(() => buildRequestUrl("   ", "/x")).toThrow(MISSING_BASE_URL);
  });
});

describe("transport choice", () => {
  it.each([
    ["https://localhost:8443", true],
    ["https://127.0.0.1", true],
    ["https://[::1]:9000", true],
    ["http://localhost:8000", false],
    ["https://api.example.com", false],
    ["not a url", false],
  ])("local https base %s", (base, local) => {
    expect(isLocalHttpsBase(base)).toBe(local);
  });

  it.each([
    [true, undefined, "https://api.example.com", true],
    [true, "1", "https://api.example.com", false],
    [true, "0", "https://api.example.com", true],
    [true, undefined, "https://localhost:8443", false],
    [true, undefined, "http://127.0.0.1:8000", true],
    [false, undefined, "https://api.example.com", false],
  ])("shell %s, force-web %s, base %s → native %s", (inShell, forceWeb, base, native) => {
    expect(usesNativeTransport(inShell, forceWeb, base)).toBe(native);
  });
});

describe("apiRequest", () => {
  const response = (status: number, body: string) =>
    ({ ok: status >= 200 && status < 300, status, text: async () => body, arrayBuffer: async () => new ArrayBuffer(0) }) as Response;

  it("throws ApiError with the detail of a JSON error body and logs the URL", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const fetchImpl = vi.fn(async () => response(404, JSON.stringify({ detail: "Flow not found" })));
    const request = createApiClient(() => ({ baseUrl: "https://e.com", inShell: false, fetchImpl }));
    const e = await request("/api/v1/flows/1").catch((x) => x);
    expect(e).toBeInstanceOf(ApiError);
    expect(e).toMatchObject({ status: 404, message: "The requested resource was not found.", detail: "Flow not found" });
    expect(error).toHaveBeenCalledWith("API Error: https://e.com/api/v1/flows/1 returned status 404");
  });

  it("leaves the detail absent for an HTML error body", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const fetchImpl = vi.fn(async () => response(500, "<html>oops</html>"));
    const request = createApiClient(() => ({ baseUrl: "https://e.com", inShell: false, fetchImpl }));
    const e = (await request("/x").catch((x) => x)) as ApiError;
    expect(e.message).toBe("Something went wrong on our end. Please try again later.");
    expect(e.detail).toBeUndefined();
  });

  it("sends through the native plug-in inside the shell, with transport options only there", async () => {
    const nativeFetchImpl = vi.fn(async () => ({ status: 200, statusText: "OK", headers: [], body: '{"ok":true}' }));
    const fetchImpl = vi.fn();
    const request = createApiClient(() => ({ baseUrl: "http://127.0.0.1:8000", inShell: true, fetchImpl, nativeFetchImpl }));
    const result = await request("/api/v1/x", {
      method: "POST",
      headers: { Authorization: "Bearer t" },
      body: "{}",
      connectTimeout: 5,
    });
    expect(result).toEqual({ ok: true });
    expect(fetchImpl).not.toHaveBeenCalled();
    expect(nativeFetchImpl).toHaveBeenCalledWith(
      expect.objectContaining({ method: "POST", url: "http://127.0.0.1:8000/api/v1/x", headers: [["Authorization", "Bearer t"]], body: "{}", connectTimeout: 5 }),
    );
  });

  it("gives the exact bytes of a body the native side carried as base64", async () => {
    const bytes = [0x89, 0x50, 0x4e, 0x47, 0x00, 0xff, 0xfe, 0x80];
    const body = btoa(String.fromCharCode(...bytes));
    const nativeFetchImpl = vi.fn(async () => ({ status: 200, statusText: "OK", headers: [], body, bodyEncoding: "base64" as const }));
    const request = createApiClient(() => ({ baseUrl: "http://127.0.0.1:8000", inShell: true, nativeFetchImpl }));
    const buffer = await request<ArrayBuffer>("/img", { responseType: "arrayBuffer" });
    expect([...new Uint8Array(buffer)]).toEqual(bytes);
    // Text bodies keep their characters, also outside ASCII.
    nativeFetchImpl.mockResolvedValueOnce({ status: 200, statusText: "OK", headers: [], body: "né ✓" } as never);
    expect([...new Uint8Array(await request<ArrayBuffer>("/t", { responseType: "arrayBuffer" }))]).toEqual([
      ...new TextEncoder().encode("né ✓"),
    ]);
  });

  it("uses the page's fetch for an https loopback base inside the shell", async () => {
    const nativeFetchImpl = vi.fn();
    const fetchImpl = vi.fn(async () => response(200, "plain"));
    const request = createApiClient(() => ({ baseUrl: "https://localhost:8443", inShell: true, fetchImpl, nativeFetchImpl }));
    expect(await request("/x", { responseType: "text", connectTimeout: 5 })).toBe("plain");
    expect(nativeFetchImpl).not.toHaveBeenCalled();
    expect(fetchImpl).toHaveBeenCalledWith("https://localhost:8443/x", { method: "GET", headers: undefined, body: undefined });
  });

  it("passes a JSON parse failure of a success body to the caller", async () => {
    const fetchImpl = vi.fn(async () => response(200, "not json"));
    const request = createApiClient(() => ({ baseUrl: "https://e.com", inShell: false, fetchImpl }));
    await expect(request("/x")).rejects.toBeInstanceOf(SyntaxError);
  });
});
