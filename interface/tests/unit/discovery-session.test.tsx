import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const toast = vi.hoisted(() => ({ error: vi.fn(), info: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast }));
const api = vi.hoisted(() => ({
  getGenerationProgress: vi.fn(async (id: string, _token: string): Promise<Record<string, unknown>> => ({ id, status: "running" })),
  stopDiscoverySession: vi.fn(async (_id: string, _token: string) => ({ status: "stopping" })),
}));
vi.mock("@/lib/api/discovery", () => api);
const session = vi.hoisted(() => ({ current: { access_token: "T" } as { access_token: string } | null }));
vi.mock("@/lib/backend", () => ({
  backendClient: { auth: { getSession: async () => ({ data: { session: session.current }, error: null }) } },
}));

import { useDesktopConnection } from "@/features/connection/store";
import { toProgressUpdate } from "@/features/connection/progress";
import { useDiscoverySession, type DiscoveryProgressRecord } from "@/features/discovery/hooks/use-discovery-session";

const ID = "sess-1";
const running: DiscoveryProgressRecord = {
  id: ID,
  status: "running",
  started_at: "2026-01-01T00:00:00Z",
  completed_at: null,
  current_phase: "discovery",
  error_message: null,
};

function push(payload: Record<string, unknown>) {
  act(() => {
    useDesktopConnection.setState((s) => ({
      progressUpdates: { ...s.progressUpdates, [ID]: [...(s.progressUpdates[ID] ?? []), toProgressUpdate({ session_id: ID, ...payload }, Date.now())] },
      progressVersion: s.progressVersion + 1,
    }));
  });
}

/** Moves the fake clock and lets the awaited reads of the ticks finish. */
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const polls = () => api.getGenerationProgress.mock.calls.length;

beforeEach(() => {
  vi.useFakeTimers();
  useDesktopConnection.setState({ progressUpdates: {}, progressVersion: 0 });
  api.getGenerationProgress.mockClear();
  api.getGenerationProgress.mockImplementation(async (id: string) => ({ id, status: "running" }));
  api.stopDiscoverySession.mockClear();
  toast.success.mockClear();
  toast.error.mockClear();
  session.current = { access_token: "T" };
  for (const level of ["info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe("fallback polling", () => {
  it("starts 30 s after following a silent session, polls every 10 s and stops at the first update", async () => {
    renderHook(() => useDiscoverySession({ sessionId: ID, initialProgress: running }));
    await advance(39_999);
    expect(polls()).toBe(0);
    expect(console.warn).toHaveBeenCalledWith("WebSocket updates not received after 30s, starting fallback polling");
    await advance(1);
    expect(polls()).toBe(1);
    expect(api.getGenerationProgress).toHaveBeenLastCalledWith(ID, "T");
    await advance(10_000);
    expect(polls()).toBe(2);
    push({ type: "discovery:progress", status: "running", message: "Working", percentage: 10 });
    await advance(10_000);
    expect(console.info).toHaveBeenCalledWith("WebSocket updates received, stopping fallback polling");
    await advance(60_000);
    expect(polls()).toBe(2);
  });

  it("never polls a session whose updates arrive from the start", async () => {
    push({ type: "discovery:progress", status: "running", message: "Working", percentage: 5 });
    renderHook(() => useDiscoverySession({ sessionId: ID, initialProgress: running }));
    await advance(120_000);
    expect(polls()).toBe(0);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it.each(["completed", "failed", "stopped", "cancelled"])("stops once the polled session answers %s", async (status) => {
    const { result } = renderHook(() => useDiscoverySession({ sessionId: ID, initialProgress: running }));
    api.getGenerationProgress.mockImplementation(async (id: string) => ({ id, status: polls() >= 2 ? status : "running" }));
    await advance(50_000);
    expect(polls()).toBe(2);
    expect(result.current.progress?.status).toBe(status);
    await advance(120_000);
    expect(polls()).toBe(2);
  });

  it("stops when the page goes away, also with a read still on its way", async () => {
    let answer: (v: Record<string, unknown>) => void = () => undefined;
    const { unmount } = renderHook(() => useDiscoverySession({ sessionId: ID, initialProgress: running }));
    await advance(40_000);
    expect(polls()).toBe(1);
    api.getGenerationProgress.mockImplementation(() => new Promise((r) => (answer = r)));
    await advance(10_000);
    unmount();
    await act(async () => answer({ id: ID, status: "completed" }));
    await advance(120_000);
    expect(polls()).toBe(2);
  });

  it("polls on after a failed read, and a polled answer calls no callback", async () => {
    const onSessionComplete = vi.fn();
    api.getGenerationProgress.mockRejectedValueOnce(new Error("offline"));
    const { result } = renderHook(() => useDiscoverySession({ sessionId: ID, initialProgress: running, onSessionComplete }));
    await advance(40_000);
    expect(console.error).toHaveBeenCalledWith("Fallback polling failed", expect.any(Error));
    api.getGenerationProgress.mockImplementation(async (id: string) => ({ id, status: "completed" }));
    await advance(10_000);
    expect(polls()).toBe(2);
    expect(result.current.progress?.status).toBe("completed");
    expect(onSessionComplete).not.toHaveBeenCalled();
  });
});

describe("updates and callbacks", () => {
  const callbacks = () => ({ onSessionComplete: vi.fn(), onSessionError: vi.fn(), onSessionStopped: vi.fn() });

  it.each([
    [{ type: "discovery:error", status: "failed", message: "Timeout" }, "onSessionError", ["Timeout"], { status: "failed", error_message: "Timeout" }],
    [{ type: "discovery:error", status: "failed", message: "" }, "onSessionError", ["Unknown error"], { status: "failed" }],
    [{ type: "discovery:progress", status: "cancelled", message: "x" }, "onSessionStopped", [], { status: "cancelled" }],
    [{ type: "discovery:stopped", status: "stopped", message: "x" }, "onSessionStopped", [], { status: "stopped" }],
    [{ type: "discovery:progress", status: "running", percentage: 100, message: "x" }, "onSessionComplete", [], { status: "completed" }],
    [{ type: "discovery:complete", status: "running", percentage: 40, message: "x" }, "onSessionComplete", [], { status: "running" }],
  ] as const)("%o answers %s once", async (update, callback, args, record) => {
    const cb = callbacks();
    const { result } = renderHook(() => useDiscoverySession({ sessionId: ID, initialProgress: running, ...cb }));
    push(update);
    push({ ...update, percentage: ("percentage" in update ? update.percentage : 0) + 1 });
    expect(cb[callback]).toHaveBeenCalledTimes(1);
    expect(cb[callback]).toHaveBeenCalledWith(...args);
    for (const other of Object.keys(cb) as (keyof typeof cb)[]) if (other !== callback) expect(cb[other]).not.toHaveBeenCalled();
    expect(result.current.progress).toMatchObject(record);
    if (record.status === "completed") expect(result.current.progress?.completed_at).not.toBeNull();
    expect(result.current.updates).toHaveLength(2);
  });

  it("forgets the record of a session followed from its id once it is no longer followed", async () => {
    const { result, rerender } = renderHook((props: { sessionId: string | null }) => useDiscoverySession(props), {
      initialProps: { sessionId: ID as string | null },
    });
    await advance(0);
    expect(api.getGenerationProgress).toHaveBeenCalledWith(ID, "T");
    expect(result.current.progress).toMatchObject({ id: ID, status: "running" });
    push({ type: "discovery:error", status: "failed", message: "Timeout" });
    rerender({ sessionId: null });
    expect(result.current.progress).toBeNull();
    expect(result.current.updates).toEqual([]);
  });

  it("keeps the record when the store clears the finished session", async () => {
    const { result } = renderHook(() => useDiscoverySession({ sessionId: ID, initialProgress: running }));
    push({ type: "discovery:progress", status: "running", phase: "generation", message: "handing off" });
    act(() => useDesktopConnection.getState().clearExecutionData(ID));
    expect(result.current.progress).toMatchObject({ status: "running", current_phase: "generation" });
    expect(result.current.updates).toEqual([]);
  });
});

describe("stop", () => {
  it.each([
    ["stopping", 0],
    ["stopped", 1],
  ])("answered %s sets the record and calls onSessionStopped %i times", async (status, calls) => {
    api.stopDiscoverySession.mockResolvedValueOnce({ status });
    const onSessionStopped = vi.fn();
    const { result } = renderHook(() => useDiscoverySession({ sessionId: ID, initialProgress: running, onSessionStopped }));
    await act(() => result.current.handleStop());
    expect(api.stopDiscoverySession).toHaveBeenCalledWith(ID, "T");
    expect(toast.success).toHaveBeenCalledWith("Discovery session is being stopped", {
      description: "The agent will stop gracefully and save captured contexts.",
    });
    expect(result.current.progress?.status).toBe(status);
    expect(onSessionStopped).toHaveBeenCalledTimes(calls);
    expect(result.current.isStopping).toBe(false);
  });

  it("asks to sign in without a session and reports a failed request", async () => {
    const { result } = renderHook(() => useDiscoverySession({ sessionId: ID, initialProgress: running }));
    session.current = null;
    await act(() => result.current.handleStop());
    expect(toast.error).toHaveBeenCalledWith("Please sign in to continue");
    expect(api.stopDiscoverySession).not.toHaveBeenCalled();
    session.current = { access_token: "T" };
    api.stopDiscoverySession.mockRejectedValueOnce(new Error("Discovery session not found"));
    await act(() => result.current.handleStop());
    expect(toast.error).toHaveBeenLastCalledWith("Failed to stop discovery", { description: "Discovery session not found" });
  });
});
