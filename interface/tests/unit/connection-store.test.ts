import { beforeEach, describe, expect, it, vi } from "vitest";

const toast = vi.hoisted(() => ({ error: vi.fn(), info: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast }));
const notify = vi.hoisted(() => vi.fn(async () => true));
vi.mock("@/lib/notifications", () => ({ sendReportNotification: notify }));

import { handleReportStatus, handleTestStatus, useDesktopConnection } from "@/features/connection/store";
import {
  calculateLatestPercentage,
  deriveProgressStatus,
  extractActiveFlowGenerations,
  formatUpdateTimestamp,
  getEventContext,
  isFlowGenerationSession,
  isTerminalEvent,
  toProgressUpdate,
  type ProgressUpdate,
} from "@/features/connection/progress";

const state = () => useDesktopConnection.getState();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
  useDesktopConnection.setState({ progressUpdates: {}, progressVersion: 0, activeSessions: [] });
  toast.error.mockClear();
  vi.spyOn(console, "info").mockImplementation(() => undefined);
});

describe("progress functions", () => {
  it.each([
    ["discovery:complete", null, "completed"],
    ["x:progress", "completed", "completed"],
    ["execution:error", null, "failed"],
    ["discovery:stopped", "running", "failed"],
    ["generation:progress", "stopped", "failed"],
    ["generation:progress", "running", "running"],
  ])("status of %s / %s", (type, status, out) => expect(deriveProgressStatus(type, status)).toBe(out));

  it.each([
    ["discovery:start", "discovery"],
    ["persona_generation:error", "persona_generation"],
    ["status", null],
    ["plan:update", null],
  ])("context of %s", (type, ctx) => expect(getEventContext(type)).toBe(ctx));

  it("terminal types", () => {
    expect(["a:complete", "a:error", "a:stopped"].every(isTerminalEvent)).toBe(true);
    expect(isTerminalEvent("a:progress")).toBe(false);
  });

  it.each([
    [[{ percentage: 40 }, { percentage: 70 }], "running", undefined, 70],
    [[{ percentage: 40 }], "completed", undefined, 100],
    [[], "running", undefined, 0],
    [[{ percentage: 10 }], "running", 100, 99],
    [[{ percentage: 10 }], "running", 50, 50],
  ])("percentage of %j %s %s", (updates, status, pct, out) => {
    expect(calculateLatestPercentage(updates as ProgressUpdate[], status, pct)).toBe(out);
  });

  it("builds an update with the derived status and message fallbacks", () => {
    const u = toProgressUpdate({ type: "discovery:complete", session_id: "s", reason: "done", percentage: "x", step: 2, data: null }, 5);
    expect(u).toEqual({ type: "discovery:complete", session_id: "s", status: "completed", message: "done", percentage: 0, step: 2, data: null, timestamp: 5 });
    expect(toProgressUpdate({}, 1)).toMatchObject({ type: "status", status: "running", message: "" });
  });

  it("formats timestamps relative to now", () => {
    expect(formatUpdateTimestamp(Date.now() - 10_000)).toBe("less than a minute ago");
    expect(formatUpdateTimestamp("nope")).toBe("");
    expect(formatUpdateTimestamp(Number.NaN)).toBe("");
  });

  it("recognises flow-generation lists and lists the running ones newest first", () => {
    const u = (over: Partial<ProgressUpdate>): ProgressUpdate => ({ type: "generation:progress", status: "running", message: "", percentage: 0, timestamp: 0, ...over });
    expect(isFlowGenerationSession([])).toBe(false);
    expect(isFlowGenerationSession([u({ message: "Generating Flows for project" })])).toBe(true);
    expect(isFlowGenerationSession([u({ type: "generation:complete", data: { flows_generated: 3 } })])).toBe(true);
    expect(isFlowGenerationSession([u({ phase: "generation" })])).toBe(true);
    expect(isFlowGenerationSession([u({ message: "crawling" })])).toBe(false);

    const map = {
      old: [u({ phase: "generation", timestamp: 1, percentage: 120, data: { project_id: "p" } })],
      newer: [u({ phase: "generation", timestamp: 5 }), u({ phase: "generation", timestamp: 9, message: "" })],
      done: [u({ phase: "generation", type: "generation:complete", timestamp: 7 })],
      other: [u({ message: "crawl", timestamp: 8 })],
    };
    const active = extractActiveFlowGenerations(map);
    expect(active.map((a) => a.sessionId)).toEqual(["newer", "old"]);
    expect(active[0]).toMatchObject({ message: "Generating flows...", startedAt: 5 });
    expect(active[1]).toMatchObject({ percentage: 99, projectId: "p" });
    expect(extractActiveFlowGenerations(map, 1)).toHaveLength(1);
  });
});

describe("test:status handling", () => {
  it("replaces a repeated heartbeat instead of growing the list", () => {
    handleTestStatus({ type: "discovery:progress", session_id: "s", message: "crawl", percentage: 10, status: "running" });
    handleTestStatus({ type: "discovery:progress", session_id: "s", message: "crawl", percentage: 10, status: "running", phase: "other" });
    handleTestStatus({ type: "discovery:progress", session_id: "s", message: "crawl", percentage: 20 });
    const list = state().progressUpdates.s;
    expect(list).toHaveLength(2);
    expect(list[0].phase).toBe("other");
    expect(state().progressVersion).toBe(3);
  });

  it("keeps only the last 100 distinct updates of a key", () => {
    for (let i = 0; i < 101; i++) handleTestStatus({ type: "execution:progress", execution_id: "e", percentage: i });
    const list = state().progressUpdates.e;
    expect(list).toHaveLength(100);
    expect(list[0].percentage).toBe(1);
    expect(list[99].percentage).toBe(100);
  });

  it("falls back from an empty session id to task and execution ids, and ignores keyless events", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    handleTestStatus({ type: "generation:progress", session_id: "", task_id: "t" });
    handleTestStatus({ type: "execution:progress", session_id: "", task_id: "", execution_id: "x" });
    handleTestStatus({ type: "execution:progress", session_id: "" });
    expect(Object.keys(state().progressUpdates).sort()).toEqual(["t", "x"]);
    expect(error).toHaveBeenCalledWith("[DesktopConnection] test:status missing all ID fields", { type: "execution:progress", session_id: "" });
  });

  it("clears a finished discovery after 2 s and drops it from the active sessions", () => {
    useDesktopConnection.setState({ activeSessions: [{ session_id: "s", context: "unknown", status: "running", started_at: 0 }] });
    handleTestStatus({ type: "discovery:complete", session_id: "s" });
    expect(state().progressUpdates.s[0].status).toBe("completed");
    expect(state().activeSessions).toEqual([]);
    vi.advanceTimersByTime(1_999);
    expect(state().progressUpdates.s).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(state().progressUpdates.s).toBeUndefined();
  });

  it("treats a failed status as terminal without a toast and clears generation after 10 s", () => {
    handleTestStatus({ type: "generation:progress", task_id: "g", status: "failed" });
    expect(toast.error).not.toHaveBeenCalled();
    vi.advanceTimersByTime(9_999);
    expect(state().progressUpdates.g).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(state().progressUpdates.g).toBeUndefined();
  });

  it.each([
    ["execution:error", { execution_id: "e" }, "Execution Error"],
    ["persona_generation:error", { task_id: "p" }, "Persona_generation Error"],
  ])("%s shows a toast and is never cleared by a timer", (type, ids, title) => {
    handleTestStatus({ type, ...ids, message: "boom" });
    expect(toast.error).toHaveBeenCalledWith(title, { description: "boom" });
    vi.advanceTimersByTime(60_000);
    expect(Object.keys(state().progressUpdates)).toHaveLength(1);
  });

  it("keeps updates without a context name", () => {
    handleTestStatus({ type: "status", session_id: "s", status: "completed" });
    vi.advanceTimersByTime(60_000);
    expect(state().progressUpdates.s).toHaveLength(1);
  });

  it("a timer clears the key even when newer updates arrived meanwhile", () => {
    handleTestStatus({ type: "discovery:complete", session_id: "s" });
    vi.advanceTimersByTime(1_000);
    handleTestStatus({ type: "discovery:progress", session_id: "s", percentage: 5 });
    vi.advanceTimersByTime(1_000);
    expect(state().progressUpdates.s).toBeUndefined();
  });

  it("clearAllData empties the map and resets the version", () => {
    handleTestStatus({ type: "execution:progress", execution_id: "e" });
    state().clearAllData();
    expect(state().progressUpdates).toEqual({});
    expect(state().progressVersion).toBe(0);
  });
});

describe("report:status handling", () => {
  it("ignores updates without a report id and notifies only finished reports", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    handleReportStatus({ status: "completed" });
    expect(warn).toHaveBeenCalledWith("[DesktopConnection] Report status update missing report_id", { status: "completed" });
    handleReportStatus({ report_id: "r", status: "running", title: "Weekly" });
    expect(notify).not.toHaveBeenCalled();
    handleReportStatus({ report_id: "r", status: "completed", title: "", details: { report_format: "pdf" } });
    handleReportStatus({ report_id: "r", status: "failed", title: "Weekly" });
    expect(notify.mock.calls).toEqual([
      ["Report", "completed", "pdf"],
      ["Weekly", "failed", undefined],
    ]);
  });
});
