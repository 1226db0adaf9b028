import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AppUpdater, AppUpdaterBoundary } from "@/features/updater";
import { NO_PROGRESS, advance, errorReport, needsMoveToApplications } from "@/features/updater/report";
import type { DownloadEvent } from "@/features/updater/api/updater";

const UPDATE = { version: "3.1.0", currentVersion: "3.0.3", date: null, body: null };

/** A native side whose check answers from a queue (a string rejects). */
function installBridge(checks: (typeof UPDATE | null | string)[]) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  window.__KORVANE__ = {
    invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      if (cmd === "plugin:updater|check") {
        const next = checks.length > 1 ? checks.shift() : checks[0];
        if (typeof next === "string") throw next;
        return (next ?? null) as T;
      }
      return null as T;
    },
    listen: async () => () => undefined,
    emit: async () => undefined,
  };
  return calls;
}

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe("error classification", () => {
  it.each([
    ["Cannot replace /usr/bin/korvane with the update: Read-only file system (os error 30)", true],
    ["failed: os error 30", true],
    ["Read-only file system", true],
    ["Cannot write the update beside /opt/k: Permission denied (os error 13)", true],
    ["PERMISSION DENIED", true],
    ["read-only file system", false],
    ["READ-ONLY FILE SYSTEM", false],
    ["Update refused: the signature does not match the file's contents", false],
  ])("%s → move-to-Applications help: %s", (message, help) => {
    expect(needsMoveToApplications(message)).toBe(help);
  });
});

describe("download progress", () => {
  const run = (events: DownloadEvent[]) => {
    const seen: number[] = [];
    let p = NO_PROGRESS;
    for (const e of events) {
      p = advance(p, e);
      seen.push(p.percentage);
    }
    return seen;
  };

  it("rounds the downloaded share of the total and ends at 100", () => {
    expect(
      run([
        { event: "Started", data: { contentLength: 300 } },
        { event: "Progress", data: { chunkLength: 100 } },
        { event: "Progress", data: { chunkLength: 101 } },
        { event: "Progress", data: { chunkLength: 99 } },
        { event: "Finished" },
      ]),
    ).toEqual([0, 33, 67, 100, 100]);
  });

  it("stays at 0 without a content length until Finished", () => {
    expect(
      run([{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 5000 } }, { event: "Finished" }]),
    ).toEqual([0, 0, 100]);
  });
});

describe("error report", () => {
  it("falls back for missing parts", () => {
    const text = errorReport(null, undefined, null, new Date("2026-12-15T10:00:00.000Z"));
    expect(text.split("\n")).toEqual([
      "Update Error Report",
      "===================",
      "Error: Unknown error",
      "",
      "Update Version: Unknown",
      "Timestamp: 2026-12-15T10:00:00.000Z",
      "",
      "Detailed Error:",
      "No additional details available",
      "",
      "Note: Full error logs are saved in the application logs directory.",
      "On macOS: ~/Library/Logs/ai.korvane.desktop/",
    ]);
  });
});

describe("AppUpdater", () => {
  it("checks at mount and every hour, and stops at unmount", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const calls = installBridge([null]);
    const view = render(<AppUpdater />);
    await flush();
    const checks = () => calls.filter((c) => c.cmd === "plugin:updater|check").length;
    expect(checks()).toBe(1);
    await act(async () => vi.advanceTimersByTime(3_599_000));
    expect(checks()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(checks()).toBe(2);
    view.unmount();
    await act(async () => vi.advanceTimersByTime(3_600_000));
    expect(checks()).toBe(2);
  });

  it("shows an earlier failed check when a later one finds the update", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const calls = installBridge(["Could not reach the release server: connection refused", UPDATE]);
    render(<AppUpdater />);
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls.find((c) => c.cmd === "plugin:log|log" && c.args.level === 5)?.args.message).toBe(
      'UPDATE CHECK FAILED: Could not reach the release server: connection refused\n"Could not reach the release server: connection refused"',
    );
    await act(async () => vi.advanceTimersByTime(3_600_000));
    await flush();
    expect(screen.getByRole("dialog", { name: "Update Available" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Could not reach the release server: connection refused");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Copy Error Details", "Close"]);
  });

  it("is left out by its boundary when it crashes, without touching the page", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const calls = installBridge([null]);
    function Broken(): never {
      throw new Error("render failed");
    }
    render(
      <div>
        <p>page</p>
        <AppUpdaterBoundary>
          <Broken />
        </AppUpdaterBoundary>
      </div>,
    );
    await flush();
    expect(screen.getByText("page")).toBeTruthy();
    const record = calls.find((c) => c.cmd === "plugin:log|log")?.args.message as string;
    expect(record.split("\n")[0]).toBe("AppUpdater crashed: render failed");
    expect(record).toContain("\nStack: Error: render failed");
    expect(record).toContain("\nComponent Stack: ");
  });
});

describe("UpdaterSlot", () => {
  it.each([
    ["false", 0],
    ["", 1],
    ["true", 1],
  ])("NEXT_PUBLIC_ENABLE_AUTO_UPDATE=%j runs %d updater", async (value, checks) => {
    vi.resetModules();
    vi.doMock("@/config/env", () => ({ env: { enableAutoUpdate: value } }));
    const calls = installBridge([null]);
    const { UpdaterSlot } = await import("@/features/layout/UpdaterSlot");
    render(<UpdaterSlot />);
    await flush();
    expect(calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(checks);
    vi.doUnmock("@/config/env");
  });
});
