import { useEffect, useRef } from "react";
import { backendClient } from "@/lib/backend";
import { isDesktopShell } from "@/lib/shell";
import { REFRESH_GATE_MS, shouldRefresh } from "./session-refresh";

/** Refreshes a session near its expiry when the window comes back into view. */
export function SessionRefresh() {
  const lastAttempt = useRef<number | null>(null);

  useEffect(() => {
    const check = async () => {
      if (lastAttempt.current !== null && Date.now() - lastAttempt.current < REFRESH_GATE_MS) return;
      const { data } = await backendClient.auth.getSession();
      const session = data.session;
      if (!session) return;
      const now = Date.now();
      if (!shouldRefresh(now, lastAttempt.current, session.expires_at)) return;
      console.debug("[SessionRefresh] Token near expiry, refreshing...");
      lastAttempt.current = now;
      const { error } = await backendClient.auth.refreshSession();
      if (error) console.warn("[SessionRefresh] Failed to refresh session:", error.message);
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") void check();
    };
    const onFocus = () => void check();
    document.addEventListener("visibilitychange", onVisibility);
    // The web view delivers the window's focus as the page's focus event.
    const inShell = isDesktopShell();
    if (inShell) window.addEventListener("focus", onFocus);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      if (inShell) window.removeEventListener("focus", onFocus);
    };
  }, []);

  return null;
}
