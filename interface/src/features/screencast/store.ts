import { create } from "zustand";
import { isDesktopShell, listen } from "@/lib/shell";

export interface FrameMetadata {
  offset_top?: number;
  page_scale_factor?: number;
  device_width?: number;
  device_height?: number;
  scroll_offset_x?: number;
  scroll_offset_y?: number;
  [key: string]: unknown;
}

export interface ScreencastFrame {
  dataUrl: string;
  metadata: FrameMetadata | null;
  timestamp: number;
}

interface ScreencastState {
  frames: Record<string, ScreencastFrame>;
  frameVersion: number;
  eventListener: (() => void) | null;
  clearAll(): void;
}

export const useScreencast = create<ScreencastState>()((set) => ({
  frames: {},
  frameVersion: 0,
  eventListener: null,
  clearAll: () => set({ frames: {}, frameVersion: 0 }),
}));

/** Keeps one "screencast:frame" payload as its session's latest frame. */
export function receiveFrame(payload: unknown): void {
  const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const sessionId = typeof p.session_id === "string" ? p.session_id : "";
  const data = typeof p.data === "string" ? p.data : "";
  if (!sessionId || !data) {
    console.warn("[Screencast] Received invalid frame payload");
    return;
  }
  const metadata = p.metadata && typeof p.metadata === "object" ? (p.metadata as FrameMetadata) : null;
  const timestamp = typeof p.timestamp === "number" ? p.timestamp : Date.now();
  useScreencast.setState((s) => ({
    frames: { ...s.frames, [sessionId]: { dataUrl: `data:image/jpeg;base64,${data}`, metadata, timestamp } },
    frameVersion: s.frameVersion + 1,
  }));
}

let started = false;

/** Registers the frame listener once, when the interface loads. */
export function startScreencast(): void {
  if (started || !isDesktopShell()) return;
  started = true;
  void (async () => {
    try {
      // A finished session keeps showing its last frame: frames go only with clearAll.
      const unlisten = await listen("screencast:frame", (e) => receiveFrame(e.payload));
      useScreencast.setState({ eventListener: unlisten });
    } catch (e) {
      console.error("[Screencast] Failed to setup event listener:", e);
    }
  })();
  window.addEventListener("pagehide", () => useScreencast.getState().eventListener?.());
}
