import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startScreencast, useScreencast } from "@/features/screencast/store";
import { LiveBrowserView } from "@/features/progress/LiveBrowserView";
import { AIProgressDisplay, DEFAULT_STATUS_TEXTS } from "@/features/progress/AIProgressDisplay";
import { deriveDiscoveryView, shortened } from "@/features/progress/discovery-progress";
import type { ProgressUpdate } from "@/features/connection/progress";

// The native side as the window offers it: listeners by event name.
const listeners = new Map<string, ((e: { event: string; payload: unknown }) => void)[]>();
const emit = (event: string, payload: unknown) => act(() => listeners.get(event)?.forEach((h) => h({ event, payload })));

beforeEach(() => {
  (window as unknown as { __KORVANE__: unknown }).__KORVANE__ = {
    invoke: async () => null,
    listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => undefined;
    },
    emit: async () => undefined,
  };
});
afterEach(() => vi.restoreAllMocks());

describe("screencast frames", () => {
  it("shows the newest frame of its own session and keeps the last one after the session closes", async () => {
    startScreencast();
    await vi.waitFor(() => expect(listeners.get("screencast:frame")).toHaveLength(1));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    render(<LiveBrowserView sessionId="s1" />);
    expect(screen.getByText("Connecting to browser...")).toBeTruthy();

    emit("screencast:frame", { session_id: "s1", data: "AAAA", metadata: { device_width: 1280 }, timestamp: 1 });
    emit("screencast:frame", { session_id: "s2", data: "BBBB", metadata: {}, timestamp: 2 });
    emit("screencast:frame", { session_id: "s1", data: "CCCC", metadata: {}, timestamp: 3 });
    expect(screen.getByAltText<HTMLImageElement>("Live browser view").src).toBe("data:image/jpeg;base64,CCCC");

    emit("screencast:frame", { session_id: "s1", metadata: {}, timestamp: 4 });
    expect(warn).toHaveBeenCalledWith("[Screencast] Received invalid frame payload");
    expect(screen.getByAltText<HTMLImageElement>("Live browser view").src).toBe("data:image/jpeg;base64,CCCC");
    expect(Object.keys(useScreencast.getState().frames).sort()).toEqual(["s1", "s2"]);

    emit("test:closed", "s1");
    expect(screen.getByAltText<HTMLImageElement>("Live browser view").src).toBe("data:image/jpeg;base64,CCCC");
    expect(Object.keys(useScreencast.getState().frames).sort()).toEqual(["s1", "s2"]);
    act(() => useScreencast.getState().clearAll());
    expect(screen.queryByAltText("Live browser view")).toBeNull();
    expect(useScreencast.getState()).toMatchObject({ frames: {}, frameVersion: 0 });
  });

  it("says when no stream is expected", () => {
    render(<LiveBrowserView sessionId="none" isActive={false} />);
    expect(screen.getByText("No live stream available")).toBeTruthy();
  });
});

const update = (n: number, extra: Partial<ProgressUpdate> = {}): ProgressUpdate => ({
  type: "discovery:progress",
  status: "running",
  message: `step ${n}`,
  percentage: n,
  timestamp: 1_700_000_000_000 + n,
  ...extra,
});

describe("AI progress display", () => {
  it("rotates the generation texts every 2.5 s while running without updates", () => {
    vi.useFakeTimers();
    render(<AIProgressDisplay updates={[]} operationType="generation" status="running" />);
    const headline = () => screen.getByTestId("ai-progress-headline").textContent;
    const seen = [headline()];
    for (let i = 0; i < 5; i++) {
      act(() => vi.advanceTimersByTime(2_500));
      seen.push(headline());
    }
    expect(seen).toEqual([...DEFAULT_STATUS_TEXTS.generation, DEFAULT_STATUS_TEXTS.generation[0]]);
    expect(screen.getByText("Awaiting progress updates...")).toBeTruthy();
  });

  it("lists the newest 20 of 30 updates newest first and caps a running percentage at 99", () => {
    const updates = Array.from({ length: 30 }, (_, i) => update(i + 1));
    const { container, rerender } = render(<AIProgressDisplay updates={updates} operationType="discovery" status="running" percentage={100} variant="compact" />);
    const numbers = [...container.querySelectorAll(".log-number")].map((n) => Number(n.textContent));
    expect(numbers).toEqual(Array.from({ length: 20 }, (_, i) => 30 - i));
    expect(container.textContent).toContain("99%");
    rerender(<AIProgressDisplay updates={updates} operationType="discovery" status="completed" percentage={100} variant="compact" />);
    expect(container.textContent).toContain("100%");
  });

  it("heads with the next goal, then the thoughts, then the message", () => {
    const cases: [Partial<ProgressUpdate>, string][] = [
      [{ details: { next_goal: "Open the cart", agent_thoughts: "Hmm" } }, "Open the cart"],
      [{ details: { agent_thoughts: "Looking around" } }, "Looking around"],
      [{ details: { next_goal: 3 } }, "step 1"],
      [{ message: "", phase: "generation" }, "generation"],
    ];
    for (const [extra, text] of cases) {
      const { unmount } = render(<AIProgressDisplay updates={[update(1, extra)]} operationType="discovery" status="completed" />);
      expect(screen.getByTestId("ai-progress-headline").textContent).toBe(text);
      unmount();
    }
  });
});

describe("discovery card values", () => {
  it.each([
    [[update(1, { message: "Captured visual context #7" })], undefined, 7],
    [[update(1, { message: "extracted  visual context  #12" })], undefined, 12],
    [[update(1, { data: { visual_contexts: 3 } }), update(2, { message: "Loaded visual context #9" })], undefined, 3],
    [[update(1)], 5, 5],
    [[update(1)], undefined, undefined],
  ])("counts visual contexts from %j (record %s)", (updates, recorded, count) => {
    expect(deriveDiscoveryView({ visual_states_identified: recorded }, updates).visualContexts).toBe(count);
  });

  it.each([
    ["stopped", "completed", 100],
    ["cancelled", "completed", 100],
    ["failed", "failed", 40],
    ["running", "running", 40],
  ])("a %s discovery shows as %s at %i %%", (status, display, percentage) => {
    const view = deriveDiscoveryView(null, [update(40), update(20, { status })]);
    expect(view.displayStatus).toBe(display);
    expect(view.percentage).toBe(percentage);
  });

  it("cuts long texts at the limit without trailing blanks", () => {
    expect(shortened("abc def ghi", 8)).toBe("abc def…");
    expect(shortened("short", 8)).toBeNull();
  });
});
