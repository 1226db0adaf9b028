import { useCallback } from "react";
import { toast } from "sonner";
import { isDesktopShell } from "@/lib/shell";
import { useDesktopConnection } from "./store";

export const ENSURE_TIMEOUT_MS = 6_000;
export const ENSURE_POLL_MS = 250;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Connects the agent when needed and waits up to six seconds for the connection. */
export async function ensureConnection(): Promise<boolean> {
  if (!isDesktopShell()) return true;
  const store = useDesktopConnection;
  if (store.getState().status === "connected") return true;
  toast.info("Connecting desktop agent...");
  await store.getState().connect();
  const started = Date.now();
  while (Date.now() - started < ENSURE_TIMEOUT_MS) {
    if (store.getState().status === "connected") return true;
    await sleep(ENSURE_POLL_MS);
  }
  toast.error("Desktop agent not connected", { description: "Please ensure the desktop app is running and try again." });
  return false;
}

export function useEnsureConnection() {
  const status = useDesktopConnection((s) => s.status);
  const isConnecting = useDesktopConnection((s) => s.isConnecting);
  return { ensureConnection: useCallback(() => ensureConnection(), []), status, isConnecting };
}
