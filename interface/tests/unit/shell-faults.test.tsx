import { readFileSync } from "node:fs";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";

const backend = vi.hoisted(() => ({
  getSession: vi.fn<() => Promise<unknown>>(),
}));
vi.mock("@/lib/backend", () => ({
  backendClient: {
    auth: {
      getSession: backend.getSession,
      onAuthStateChange: () => ({ data: { subscription: { unsubscribe: () => undefined } } }),
    },
  },
}));

const posthog = vi.hoisted(() => {
  let optedOut = true;
  const ph = {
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
  return ph;
});
vi.mock("posthog-js", () => ({ default: posthog }));
vi.mock("@/config/env", async (importOriginal) => {
  const actual = await importOriginal<typeof import("@/config/env")>();
  return { env: { ...actual.env, analyticsKey: "phc_test" } };
});

import { DOCS_URL, WEB_APP_URL } from "@/config/constants";
import { LoginPage } from "@/features/auth/LoginPage";
import { startAuth, useAuth } from "@/features/auth/store";
import { disableAnalytics, initAnalytics } from "@/lib/analytics";
import { nativeFetch } from "@/lib/native-http";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

function installShell(invoke: Invoke) {
  window.__KORVANE__ = {
    invoke: invoke as <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>,
    listen: async () => () => undefined,
    emit: async () => undefined,
  };
}

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

afterEach(() => {
  vi.restoreAllMocks();
});

describe("addresses opened outside the window", () => {
  // The opener's scope as the native side reads it: "*" stands for any text.
  const scope: string[] = JSON.parse(readFileSync("../app-config/capabilities/main.json", "utf8"))
    .permissions.find((p: { identifier?: string }) => p.identifier === "opener:allow-open-url")
    .allow.map((entry: { url: string }) => entry.url);
  const admitted = (url: string) =>
    scope.some((glob) => new RegExp(`^${glob.split("*").map((s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join(".*")}$`).test(url));

  it.each([
    ["documentation", DOCS_URL],
    ["password reset", `${WEB_APP_URL}/reset-password`],
    ["sign-up", `${WEB_APP_URL}/signup`],
  ])("the default %s address lies inside the opener's scope", (_name, url) => {
    expect(admitted(url)).toBe(true);
  });

  it.each([
    ["Forgot password?", `${WEB_APP_URL}/reset-password`],
    ["Sign up", `${WEB_APP_URL}/signup`],
  ])("%s goes through the opener only, also when the opener refuses", async (label, url) => {
    const calls: [string, unknown][] = [];
    installShell(async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "plugin:opener|open_url") throw "Not allowed to open url";
      return null;
    });
    const opened = vi.spyOn(window, "open").mockImplementation(() => null);
    const failed = vi.spyOn(toast, "error");
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(
      <MemoryRouter>
        <LoginPage />
      </MemoryRouter>,
    );
    fireEvent.click(screen.getByRole("button", { name: label }));
    await flush();
    expect(calls).toEqual([["plugin:opener|open_url", { url }]]);
    expect(opened).not.toHaveBeenCalled();
    expect(failed).toHaveBeenCalledWith("Failed to open the page", expect.objectContaining({ description: `Please visit: ${url}` }));
  });
});

describe("start of the sign-in state", () => {
  it("ends loading and shows the sign-in page with the error when the stored session cannot be read", async () => {
    backend.getSession.mockRejectedValue(new Error("auth.json is unreadable"));
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    startAuth();
    await flush();
    expect(useAuth.getState()).toMatchObject({ user: null, loading: false });
    render(
      <MemoryRouter>
        <LoginPage />
      </MemoryRouter>,
    );
    expect(screen.getByTestId("login-error").textContent).toBe("Could not read the saved session: auth.json is unreadable");
  });
});

describe("analytics choice while the client loads", () => {
  it("keeps an opt-out made before the load finished", async () => {
    installShell(async () => null);
    initAnalytics(true);
    disableAnalytics();
    await vi.waitFor(() => expect(posthog.init).toHaveBeenCalled());
    await flush();
    expect(posthog.has_opted_out_capturing()).toBe(true);
    expect(posthog.opt_in_capturing).not.toHaveBeenCalled();
  });

  // The client's state lives in its module: these cases load it afresh.
  type Analytics = typeof import("@/lib/analytics");
  async function freshClient(): Promise<Analytics> {
    vi.resetModules();
    vi.clearAllMocks();
    installShell(async () => null);
    return import("@/lib/analytics");
  }
  const loaded = async () => {
    await vi.waitFor(() => expect(posthog.init).toHaveBeenCalled());
    await flush();
  };

  it.each([
    ["replay on", (a: Analytics) => a.enableSessionReplay(), 1],
    ["replay on, then off again", (a: Analytics) => (a.enableSessionReplay(), a.disableSessionReplay()), 0],
    ["replay on, then analytics off", (a: Analytics) => (a.enableSessionReplay(), a.disableAnalytics()), 0],
  ])("session replay asked for meanwhile (%s) starts only if the last choice wants it", async (_name, choose, starts) => {
    const analytics = await freshClient();
    analytics.enableAnalytics();
    choose(analytics);
    await loaded();
    expect(posthog.startSessionRecording).toHaveBeenCalledTimes(starts);
  });

  it("once loaded, a session-replay start acts at once", async () => {
    const analytics = await freshClient();
    analytics.enableAnalytics();
    await loaded();
    analytics.enableSessionReplay();
    expect(posthog.startSessionRecording).toHaveBeenCalledTimes(1);
  });
});

describe("native requests", () => {
  it.each([
    ["a text", "error sending request: connection refused", "error sending request: connection refused"],
    ["an empty text", "", "Network request failed"],
    ["an Error", new Error("url not allowed on the configured scope"), "url not allowed on the configured scope"],
  ])("a failure given as %s rejects with an Error carrying its text", async (_kind, failure, message) => {
    installShell(async () => {
      throw failure;
    });
    const outcome = nativeFetch({ method: "GET", url: "http://localhost:1/x", headers: [], body: null });
    await expect(outcome).rejects.toBeInstanceOf(Error);
    await expect(outcome).rejects.toThrow(message);
  });
});
