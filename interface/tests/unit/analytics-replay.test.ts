import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The client's state lives in its module: every case loads it afresh.
const posthog = vi.hoisted(() => {
  let optedOut = true;
  return {
    init: vi.fn((_key: string, config: { opt_out_capturing_by_default?: boolean }) => {
      optedOut = config.opt_out_capturing_by_default ?? false;
    }),
    opt_in_capturing: vi.fn(() => {
      optedOut = false;
    }),
    opt_out_capturing: vi.fn(() => {
      optedOut = true;
    }),
    has_opted_out_capturing: () => optedOut,
    register: vi.fn(),
    startSessionRecording: vi.fn(),
    stopSessionRecording: vi.fn(),
  };
});
vi.mock("posthog-js", () => ({ default: posthog }));
vi.mock("@/config/env", async (importOriginal) => {
  const actual = await importOriginal<typeof import("@/config/env")>();
  return { env: { ...actual.env, analyticsKey: "phc_test" } };
});

type Analytics = typeof import("@/lib/analytics");

async function freshClient(): Promise<Analytics> {
  vi.resetModules();
  window.__KORVANE__ = {
    invoke: (async () => null) as never,
    listen: async () => () => undefined,
    emit: async () => undefined,
  };
  return import("@/lib/analytics");
}

const loaded = async () => {
  await vi.waitFor(() => expect(posthog.init).toHaveBeenCalled());
  await new Promise((r) => setTimeout(r, 0));
};

beforeEach(() => vi.clearAllMocks());
afterEach(() => {
  delete (window as { __KORVANE__?: unknown }).__KORVANE__;
});

describe("session replay asked for while the client loads", () => {
  it.each([
    ["replay on", (a: Analytics) => a.enableSessionReplay(), 1],
    ["replay on, then off again", (a: Analytics) => (a.enableSessionReplay(), a.disableSessionReplay()), 0],
    ["replay on, then analytics off", (a: Analytics) => (a.enableSessionReplay(), a.disableAnalytics()), 0],
  ])("%s: recording starts only if the last choice wants it", async (_name, choose, starts) => {
    const analytics = await freshClient();
    analytics.enableAnalytics();
    choose(analytics);
    await loaded();
    expect(posthog.startSessionRecording).toHaveBeenCalledTimes(starts);
  });

  it("once loaded, a start acts at once", async () => {
    const analytics = await freshClient();
    analytics.enableAnalytics();
    await loaded();
    analytics.enableSessionReplay();
    expect(posthog.startSessionRecording).toHaveBeenCalledTimes(1);
  });
});
