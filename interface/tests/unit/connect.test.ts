import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const toast = vi.hoisted(() => ({ error: vi.fn(), info: vi.fn(), success: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

type Store = typeof import("@/features/connection/store");
type Ensure = typeof import("@/features/connection/ensure");
type Backend = typeof import("@/lib/backend");
let store: Store;
let ensure: Ensure;
let backend: Backend;

interface FakeReply {
  status: number;
  body: string;
}

/** A stand-in for the native side: records invocations, answers the HTTP plug-in. */
function installBridge(reply: () => FakeReply | Promise<FakeReply>, connectResult: () => Promise<unknown> = async () => null) {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  window.__KORVANE__ = {
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      if (cmd === "plugin:http|fetch") {
        const r = await reply();
        return { status: r.status, statusText: "", headers: [], body: r.body } as T;
      }
      if (cmd === "connect_control_channel") return (await connectResult()) as T;
      return null as T;
    },
    listen: async () => () => undefined,
    emit: async () => undefined,
  };
  return calls;
}

beforeAll(async () => {
  vi.stubEnv("NEXT_PUBLIC_SERVER_API_URL", "http://127.0.0.1:9999");
  backend = await import("@/lib/backend");
  store = await import("@/features/connection/store");
  ensure = await import("@/features/connection/ensure");
});

beforeEach(() => {
  store.useDesktopConnection.setState({ status: "disconnected", isConnecting: false, error: null });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  toast.error.mockClear();
  toast.info.mockClear();
});

const signedIn = () =>
  vi.spyOn(backend.backendClient.auth, "getSession").mockResolvedValue({
    data: { session: { access_token: "AT" } },
    error: null,
  } as never);

describe("connect", () => {
  it("asks the cloud for a desktop token through the native side and hands it to the agent", async () => {
    signedIn();
    const calls = installBridge(() => ({ status: 200, body: '{"token":"dt_1"}' }));
    await store.useDesktopConnection.getState().connect();
    expect(calls[0]).toEqual({
      cmd: "plugin:http|fetch",
      args: {
        method: "POST",
        url: "http://127.0.0.1:9999/api/v1/desktop/generate-token",
        headers: [
          ["Authorization", "Bearer AT"],
          ["Content-Type", "application/json"],
        ],
        body: null,
      },
    });
    expect(calls[1]).toEqual({ cmd: "connect_control_channel", args: { serverUrl: "http://127.0.0.1:9999", token: "dt_1" } });
    expect(store.useDesktopConnection.getState()).toMatchObject({ status: "connecting", isConnecting: true, error: null });
  });

  it.each([
    ["no session", null, { status: 200, body: "{}" }, "No active session. Please sign in first."],
    ["an error status", "AT", { status: 503, body: "down" }, "Failed to generate token: 503 down"],
    ["no token", "AT", { status: 200, body: '{"token":""}' }, "Server did not return a token"],
  ])("fails with %s", async (_name, token, reply, message) => {
    vi.spyOn(backend.backendClient.auth, "getSession").mockResolvedValue({
      data: { session: token ? { access_token: token } : null },
      error: null,
    } as never);
    installBridge(() => reply);
    await store.useDesktopConnection.getState().connect();
    expect(store.useDesktopConnection.getState()).toMatchObject({ status: "error", error: message, isConnecting: false });
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("reports the agent's own refusal text", async () => {
    signedIn();
    installBridge(
      () => ({ status: 200, body: '{"token":"dt"}' }),
      () => Promise.reject("Invalid server URL"),
    );
    await store.useDesktopConnection.getState().connect();
    expect(store.useDesktopConnection.getState().error).toBe("Invalid server URL");
  });

  it("returns at once while a connect is in flight", async () => {
    signedIn();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const calls = installBridge(async () => {
      await gate;
      return { status: 200, body: '{"token":"dt"}' };
    });
    const first = store.useDesktopConnection.getState().connect();
    await store.useDesktopConnection.getState().connect();
    release();
    await first;
    expect(calls.filter((c) => c.cmd === "plugin:http|fetch")).toHaveLength(1);
  });
});

describe("ensureConnection", () => {
  it("answers true outside the shell without a toast", async () => {
    expect(await ensure.ensureConnection()).toBe(true);
    expect(toast.info).not.toHaveBeenCalled();
  });

  it("waits for the connected event", async () => {
    vi.useFakeTimers();
    signedIn();
    installBridge(() => ({ status: 200, body: '{"token":"dt"}' }));
    const answer = ensure.ensureConnection();
    await vi.advanceTimersByTimeAsync(1_000);
    store.useDesktopConnection.setState({ status: "connected", isConnecting: false });
    await vi.advanceTimersByTimeAsync(250);
    expect(await answer).toBe(true);
    expect(toast.info).toHaveBeenCalledWith("Connecting desktop agent...");
  });

  it("gives up after six seconds", async () => {
    vi.useFakeTimers();
    signedIn();
    installBridge(() => ({ status: 200, body: '{"token":"dt"}' }));
    let settled: boolean | undefined;
    void ensure.ensureConnection().then((v) => (settled = v));
    await vi.advanceTimersByTimeAsync(5_900);
    expect(settled).toBeUndefined();
    await vi.advanceTimersByTimeAsync(200);
    expect(settled).toBe(false);
    expect(toast.error).toHaveBeenCalledWith("Desktop agent not connected", {
      description: "Please ensure the desktop app is running and try again.",
    });
  });
});
