import { create } from "zustand";
import { toast } from "sonner";
import { env } from "@/config/env";
import { backendClient } from "@/lib/backend";
import { nativeBodyText, nativeFetch } from "@/lib/native-http";
import { sendReportNotification } from "@/lib/notifications";
import { invoke, isDesktopShell, listen } from "@/lib/shell";
import {
  appendUpdate,
  clearDelayFor,
  errorToastTitle,
  getEventContext,
  isErrorEvent,
  isTerminalUpdate,
  jobKeyOf,
  toProgressUpdate,
  type ProgressUpdate,
} from "./progress";

export type ConnectionStatus = "disconnected" | "connecting" | "connected" | "error";

export interface ActiveSessionInfo {
  session_id: string;
  context: string;
  status: "running";
  started_at: number;
}

interface DesktopConnectionState {
  status: ConnectionStatus;
  activeSessions: ActiveSessionInfo[];
  error: string | null;
  isConnecting: boolean;
  eventListeners: (() => void)[];
  progressUpdates: Record<string, ProgressUpdate[]>;
  progressVersion: number;
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  clearExecutionData(key: string): void;
  clearAllData(): void;
}

const failureText = (e: unknown): string => {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return "Unknown error";
};

/** Asks the cloud for the control channel's desktop token, always from the native side. */
async function fetchDesktopToken(accessToken: string): Promise<string> {
  const response = await nativeFetch({
    method: "POST",
    url: `${env.serverApiUrl}/api/v1/desktop/generate-token`,
    headers: [
      ["Authorization", `Bearer ${accessToken}`],
      ["Content-Type", "application/json"],
    ],
    body: null,
  });
  if (response.status < 200 || response.status > 299) {
    throw new Error(`Failed to generate token: ${response.status} ${nativeBodyText(response)}`);
  }
  const parsed = JSON.parse(nativeBodyText(response)) as { token?: unknown };
  if (typeof parsed?.token !== "string" || !parsed.token) throw new Error("Server did not return a token");
  return parsed.token;
}

export const useDesktopConnection = create<DesktopConnectionState>()((set, get) => ({
  status: "disconnected",
  activeSessions: [],
  error: null,
  isConnecting: false,
  eventListeners: [],
  progressUpdates: {},
  progressVersion: 0,

  connect: async () => {
    if (get().isConnecting || get().status === "connected") {
      console.debug("[DesktopConnection] Already connecting or connected");
      return;
    }
    set({ isConnecting: true, status: "connecting", error: null });
    try {
      const { data, error } = await backendClient.auth.getSession();
      if (error || !data.session) throw new Error("No active session. Please sign in first.");
      const token = await fetchDesktopToken(data.session.access_token);
      await invoke("connect_control_channel", { serverUrl: env.serverApiUrl, token });
    } catch (e) {
      console.error("[DesktopConnection] Connection failed:", e);
      set({ status: "error", error: failureText(e), isConnecting: false });
    }
  },

  disconnect: async () => {
    try {
      await invoke("disconnect_control_channel");
      set({ status: "disconnected", activeSessions: [], error: null });
    } catch (e) {
      console.error("[DesktopConnection] Disconnect failed:", e);
      set({ error: typeof e === "string" ? e : e instanceof Error ? e.message : "Failed to disconnect" });
    }
  },

  clearExecutionData: (key) =>
    set((s) => {
      const next = { ...s.progressUpdates };
      delete next[key];
      return { progressUpdates: next, progressVersion: s.progressVersion + 1 };
    }),

  clearAllData: () => set({ progressUpdates: {}, progressVersion: 0 }),
}));

/** Handles one "test:status" payload. */
export function handleTestStatus(payload: unknown): void {
  const update = toProgressUpdate(payload, Date.now());
  const key = jobKeyOf(update);
  if (!key) {
    console.error("[DesktopConnection] test:status missing all ID fields", payload);
    return;
  }
  const context = getEventContext(update.type);
  const terminal = isTerminalUpdate(update);

  useDesktopConnection.setState((s) => ({
    progressUpdates: { ...s.progressUpdates, [key]: appendUpdate(s.progressUpdates[key], update) },
    activeSessions: terminal ? s.activeSessions.filter((a) => a.session_id !== key) : s.activeSessions,
    progressVersion: s.progressVersion + 1,
  }));

  if (isErrorEvent(update.type)) {
    toast.error(errorToastTitle(context), { description: update.message || "An error occurred" });
  }

  const delay = terminal ? clearDelayFor(context) : null;
  if (delay !== null) {
    setTimeout(() => {
      if (context === "discovery") console.info("[DesktopConnection] Auto-cleanup discovery session:", key);
      else console.info(`[DesktopConnection] Auto-cleanup ${context} session:`, key);
      useDesktopConnection.getState().clearExecutionData(key);
    }, delay);
  }
}

/** Handles one "report:status" payload. */
export function handleReportStatus(payload: unknown): void {
  const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  if (typeof p.report_id !== "string") {
    console.warn("[DesktopConnection] Report status update missing report_id", payload);
    return;
  }
  const status = typeof p.status === "string" ? p.status : "pending";
  const title = typeof p.title === "string" ? p.title : "";
  if (status !== "completed" && status !== "failed") return;
  const details = p.details && typeof p.details === "object" ? (p.details as Record<string, unknown>) : undefined;
  const format = typeof details?.report_format === "string" ? details.report_format : undefined;
  sendReportNotification(title || "Report", status, format).catch((e) => {
    console.warn("[DesktopConnection] Failed to send report notification:", e);
  });
}

/** The session id of a launch or close event: the bare id, or an object with "session_id". */
export function sessionIdOf(payload: unknown): string | null {
  if (typeof payload === "string" && payload) return payload;
  if (payload && typeof payload === "object") {
    const id = (payload as Record<string, unknown>).session_id;
    if (typeof id === "string" && id) return id;
  }
  return null;
}

function browserLaunched(payload: unknown): void {
  const id = sessionIdOf(payload);
  if (!id) return;
  useDesktopConnection.setState((s) =>
    s.activeSessions.some((a) => a.session_id === id)
      ? {}
      : {
          activeSessions: [
            ...s.activeSessions,
            { session_id: id, context: "unknown", status: "running", started_at: Math.floor(Date.now() / 1000) },
          ],
        },
  );
}

/**
 * The browser runtime's close of a test session: the session no longer runs on
 * this agent. Its progress stays, so a finished job keeps its log and counts on
 * screen until its own clearing time (or sign-out).
 */
function sessionClosed(payload: unknown): void {
  const id = sessionIdOf(payload);
  if (!id) return;
  useDesktopConnection.setState((s) =>
    s.activeSessions.some((a) => a.session_id === id) ? { activeSessions: s.activeSessions.filter((a) => a.session_id !== id) } : {},
  );
}

function browserClosed(payload: unknown): void {
  const id = sessionIdOf(payload);
  if (!id) return;
  useDesktopConnection.setState((s) => {
    const next = { ...s.progressUpdates };
    const had = id in next;
    delete next[id];
    return {
      activeSessions: s.activeSessions.filter((a) => a.session_id !== id),
      ...(had ? { progressUpdates: next, progressVersion: s.progressVersion + 1 } : {}),
    };
  });
}

async function setupListeners(): Promise<void> {
  const set = useDesktopConnection.setState;
  const subscriptions: [string, (payload: unknown) => void][] = [
    ["control-channel:connecting", () => set({ status: "connecting", error: null })],
    ["control-channel:connected", () => set({ status: "connected", error: null, isConnecting: false })],
    ["control-channel:disconnected", () => set({ status: "disconnected", error: null, activeSessions: [] })],
    [
      "control-channel:error",
      (payload) => {
        const message =
          payload && typeof payload === "object" && typeof (payload as { message?: unknown }).message === "string"
            ? (payload as { message: string }).message
            : "";
        set({ status: "error", error: message || "Connection error", isConnecting: false });
        toast.error("Connection Error", { description: message || "Failed to connect to desktop agent" });
      },
    ],
    ["test:status", handleTestStatus],
    ["report:status", handleReportStatus],
    // The browser runtime announces launches and closes with the bare session id.
    ["session:launched", browserLaunched],
    ["browser:launched", browserLaunched],
    ["test:closed", sessionClosed],
    ["browser:closed", browserClosed],
  ];
  try {
    const unlisten = await Promise.all(subscriptions.map(([event, handler]) => listen(event, (e) => handler(e.payload))));
    set({ eventListeners: unlisten });
  } catch (e) {
    console.error("[DesktopConnection] Failed to setup event listeners:", e);
  }
}

let started = false;

/** Registers the native listeners and follows the sign-in state; runs once at load. */
export function startDesktopConnection(): void {
  if (started) return;
  started = true;
  if (isDesktopShell()) void setupListeners();
  backendClient.auth.onAuthStateChange((event, session) => {
    if (event === "SIGNED_IN" && session) {
      setTimeout(() => void useDesktopConnection.getState().connect(), 1_000);
    } else if (event === "SIGNED_OUT") {
      void useDesktopConnection.getState().disconnect();
    }
  });
  window.addEventListener("pagehide", () => {
    for (const unlisten of useDesktopConnection.getState().eventListeners) unlisten();
  });
}
