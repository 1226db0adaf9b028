import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { getGenerationProgress, stopDiscoverySession } from "@/lib/api/discovery";
import { backendClient } from "@/lib/backend";
import { useDesktopConnection } from "@/features/connection/store";
import { isCompleteEvent, isErrorEvent, isStoppedEvent, type ProgressUpdate } from "@/features/connection/progress";

export interface DiscoveryProgressRecord {
  id: string;
  status: string;
  started_at: string;
  completed_at: string | null;
  current_phase: string;
  start_url?: string;
  pages_explored?: number;
  visual_states_identified?: number;
  screenshots_captured?: number;
  error_message: string | null;
  [key: string]: unknown;
}

export type DiscoverySessionRow = Record<string, unknown> & { id: string };

export interface UseDiscoverySessionOptions {
  sessionId?: string | null;
  initialSession?: DiscoverySessionRow | null;
  initialProgress?: DiscoveryProgressRecord | null;
  onSessionComplete?: () => void;
  onSessionError?: (message: string) => void;
  onSessionStopped?: () => void;
}

/** Without any update this long after following a session, the hook starts asking the cloud. */
export const FALLBACK_DELAY_MS = 30_000;
export const FALLBACK_POLL_MS = 10_000;

/** Statuses after which a session changes no more: polling it further is pointless. */
const FINAL_STATUSES = new Set(["completed", "failed", "stopped", "cancelled"]);

const EMPTY: ProgressUpdate[] = [];

export function recordFromSession(row: DiscoverySessionRow): DiscoveryProgressRecord {
  const pick = <T,>(key: string) => row[key] as T;
  return {
    id: row.id,
    status: pick<string>("status"),
    started_at: pick<string>("started_at"),
    completed_at: pick<string | null>("completed_at") ?? null,
    current_phase: "discovery",
    start_url: pick<string>("start_url"),
    pages_explored: pick<number>("pages_explored"),
    visual_states_identified: pick<number>("visual_states_identified"),
    screenshots_captured: pick<number>("screenshots_captured"),
    error_message: pick<string | null>("error_message") ?? null,
  };
}

function initialRecord(o: UseDiscoverySessionOptions): DiscoveryProgressRecord | null {
  if (o.initialProgress) return o.initialProgress;
  return o.initialSession ? recordFromSession(o.initialSession) : null;
}

const isActiveStatus = (status: string | undefined) => status === "running" || status === "stopping";

/** The record's status after the session's newest update. */
export function statusAfter(u: ProgressUpdate): string {
  if (isErrorEvent(u.type) || u.status === "failed") return "failed";
  if (u.status === "stopped" || u.status === "cancelled") return u.status;
  if (u.status === "stopping") return "stopping";
  if ((u.percentage ?? 0) >= 100 || u.phase === "done") return "completed";
  return "running";
}

async function accessToken(): Promise<string | null> {
  const { data } = await backendClient.auth.getSession();
  return data.session?.access_token ?? null;
}

const messageOf = (e: unknown) => (e instanceof Error && e.message ? e.message : typeof e === "string" && e ? e : "");

/** Follows one discovery session: live updates, a polling fallback, one terminal callback, and stop. */
export function useDiscoverySession(options: UseDiscoverySessionOptions) {
  const { sessionId, initialSession, initialProgress, onSessionComplete, onSessionError, onSessionStopped } = options;
  const [progress, setProgress] = useState<DiscoveryProgressRecord | null>(() => initialRecord(options));
  const [isStopping, setIsStopping] = useState(false);
  const [handled, setHandledState] = useState(false);
  // Mirrors of state read from timers and callbacks, current before the next render.
  const handledRef = useRef(false);
  const stoppingRef = useRef(false);
  const updateCount = useRef(0);
  const setHandled = useCallback((value: boolean) => {
    handledRef.current = value;
    setHandledState(value);
  }, []);

  const updates = useDesktopConnection((s) => (sessionId ? s.progressUpdates[sessionId] ?? EMPTY : EMPTY));
  useDesktopConnection((s) => s.progressVersion);

  useEffect(() => {
    updateCount.current = updates.length;
  }, [updates.length]);

  // Following the inputs.
  useEffect(() => {
    const record = initialProgress ?? (initialSession ? recordFromSession(initialSession) : null);
    setProgress(record);
    if (record && isActiveStatus(record.status)) setHandled(false);
  }, [initialSession, initialProgress, setHandled]);

  // A session no longer followed leaves no record behind, so the page shows no live view for it.
  useEffect(() => {
    if (!sessionId) setProgress(null);
  }, [sessionId]);

  // First read, when the page has nothing to start from.
  useEffect(() => {
    if (!sessionId || initialSession || initialProgress) return;
    let current = true;
    void (async () => {
      try {
        const token = await accessToken();
        if (!token || !current) return;
        const answer = await getGenerationProgress(sessionId, token);
        if (current) setProgress(answer as DiscoveryProgressRecord);
      } catch (e) {
        console.error("Failed to fetch initial progress", e);
      }
    })();
    return () => {
      current = false;
    };
  }, [sessionId, initialSession, initialProgress]);

  // Fallback polling while no update reaches the page.
  useEffect(() => {
    if (!sessionId || handled) return;
    let current = true;
    let poll: ReturnType<typeof setInterval> | null = null;
    const stopPolling = () => {
      if (poll !== null) clearInterval(poll);
      poll = null;
    };
    const tick = async () => {
      if (updateCount.current > 0) {
        console.info("WebSocket updates received, stopping fallback polling");
        stopPolling();
        return;
      }
      try {
        const token = await accessToken();
        if (!token || !current) return;
        const answer = (await getGenerationProgress(sessionId, token)) as DiscoveryProgressRecord;
        if (!current) return;
        setProgress(answer);
        // A session that has ended will not change again.
        if (answer && FINAL_STATUSES.has(answer.status)) stopPolling();
      } catch (e) {
        console.error("Fallback polling failed", e);
      }
    };
    const timer = setTimeout(() => {
      if (updateCount.current > 0) return;
      console.warn("WebSocket updates not received after 30s, starting fallback polling");
      poll = setInterval(() => void tick(), FALLBACK_POLL_MS);
    }, FALLBACK_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
      stopPolling();
    };
  }, [sessionId, handled]);

  // Merging the newest update into the record.
  useEffect(() => {
    if (!sessionId || updates.length === 0) return;
    const latest = updates[updates.length - 1];
    const status = statusAfter(latest);
    setProgress((prev) => ({
      id: sessionId,
      status,
      started_at: prev?.started_at ?? new Date().toISOString(),
      completed_at: status === "completed" ? new Date().toISOString() : null,
      current_phase: latest.phase ?? prev?.current_phase ?? "discovery",
      error_message: status === "failed" ? latest.message : (prev?.error_message ?? null),
      start_url: prev?.start_url,
      pages_explored: prev?.pages_explored,
      visual_states_identified: prev?.visual_states_identified,
      screenshots_captured: prev?.screenshots_captured,
    }));
  }, [updates, sessionId]);

  // Answering the page once per session.
  useEffect(() => {
    if (!sessionId || handled || handledRef.current || updates.length === 0) return;
    const latest = updates[updates.length - 1];
    if (isErrorEvent(latest.type) || latest.status === "failed") {
      setHandled(true);
      onSessionError?.(latest.message || "Unknown error");
    } else if (isStoppedEvent(latest.type) || latest.status === "stopped" || latest.status === "cancelled") {
      setHandled(true);
      onSessionStopped?.();
    } else if (isCompleteEvent(latest.type) || (latest.percentage ?? 0) >= 100 || latest.phase === "done") {
      setHandled(true);
      onSessionComplete?.();
    }
  }, [updates, handled, sessionId, onSessionComplete, onSessionError, onSessionStopped, setHandled]);

  const handleStop = useCallback(async () => {
    if (!sessionId || stoppingRef.current) return;
    stoppingRef.current = true;
    setIsStopping(true);
    try {
      const token = await accessToken();
      if (!token) {
        toast.error("Please sign in to continue");
        return;
      }
      const answer = await stopDiscoverySession(sessionId, token);
      setProgress((prev) => (prev ? { ...prev, status: answer.status } : prev));
      toast.success("Discovery session is being stopped", { description: "The agent will stop gracefully and save captured contexts." });
      if (answer.status === "stopped" || answer.status === "cancelled") {
        setHandled(true);
        onSessionStopped?.();
      }
    } catch (e) {
      console.error("Failed to stop discovery session:", e);
      toast.error("Failed to stop discovery", { description: messageOf(e) || "Please try again." });
    } finally {
      stoppingRef.current = false;
      setIsStopping(false);
    }
  }, [sessionId, onSessionStopped, setHandled]);

  return {
    progress,
    updates: sessionId ? updates : EMPTY,
    isStopping,
    isRunning: isActiveStatus(progress?.status),
    handleStop,
  };
}
