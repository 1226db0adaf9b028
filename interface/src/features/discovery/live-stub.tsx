// Stand-ins for the shared live views (discovery tracking hook, progress panel, context
// details) until their own modules land; the pages use them through this one file.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { useProjectsStore } from "@/features/projects/store";
import { createProject, type Project } from "@/lib/records/projects";
import { ProgressBar } from "@/components/ui/progress";
import { useDesktopConnection } from "@/features/connection/store";
import { isCompleteEvent, isErrorEvent, isStoppedEvent, type ProgressUpdate } from "@/features/connection/progress";
import { getGenerationProgress, stopDiscoverySession } from "@/lib/api/discovery";
import { backendClient } from "@/lib/backend";
import { useSignedImageUrl } from "@/lib/records/signed-image";
import { isDesktopShell, listen } from "@/lib/shell";
import { accessTokenOr } from "./access";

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
  error_message?: string | null;
}

interface Options {
  sessionId: string | null | undefined;
  initialSession?: Record<string, unknown> | null;
  initialProgress?: DiscoveryProgressRecord | null;
  onSessionComplete?: () => void;
  onSessionError?: (message: string) => void;
  onSessionStopped?: () => void;
}

const EMPTY: ProgressUpdate[] = [];

function recordOf(row: Record<string, unknown>): DiscoveryProgressRecord {
  return { ...(row as unknown as DiscoveryProgressRecord), current_phase: "discovery" };
}

export function useDiscoverySession({ sessionId, initialSession, initialProgress, onSessionComplete, onSessionError, onSessionStopped }: Options) {
  const updates = useDesktopConnection((s) => (sessionId ? s.progressUpdates[sessionId] : undefined)) ?? EMPTY;
  const [progress, setProgress] = useState<DiscoveryProgressRecord | null>(
    initialProgress ?? (initialSession ? recordOf(initialSession) : null),
  );
  const [isStopping, setIsStopping] = useState(false);
  const handled = useRef(false);
  const callbacks = useRef({ onSessionComplete, onSessionError, onSessionStopped });
  callbacks.current = { onSessionComplete, onSessionError, onSessionStopped };

  useEffect(() => {
    const next = initialProgress ?? (initialSession ? recordOf(initialSession) : null);
    setProgress(next);
    if (next && (next.status === "running" || next.status === "stopping")) handled.current = false;
  }, [initialSession, initialProgress]);

  useEffect(() => {
    if (!sessionId || initialSession || initialProgress) return;
    let live = true;
    void (async () => {
      try {
        const { data } = await backendClient.auth.getSession();
        if (!data.session) return;
        const record = await getGenerationProgress(sessionId, data.session.access_token);
        if (live) setProgress(record as unknown as DiscoveryProgressRecord);
      } catch (e) {
        console.error("Failed to fetch initial progress", e);
      }
    })();
    return () => {
      live = false;
    };
  }, [sessionId, initialSession, initialProgress]);

  useEffect(() => {
    if (!sessionId || updates.length === 0) return;
    const u = updates[updates.length - 1];
    let status = "running";
    if (isErrorEvent(u.type) || u.status === "failed") status = "failed";
    else if (u.status === "stopped" || u.status === "cancelled") status = u.status;
    else if (u.status === "stopping") status = "stopping";
    else if ((u.percentage ?? 0) >= 100 || u.phase === "done") status = "completed";
    setProgress((prev) => ({
      ...(prev ?? {}),
      id: sessionId,
      status,
      started_at: prev?.started_at ?? new Date().toISOString(),
      completed_at: status === "completed" ? new Date().toISOString() : null,
      current_phase: u.phase ?? prev?.current_phase ?? "discovery",
      error_message: status === "failed" ? u.message : (prev?.error_message ?? null),
    }));
    if (handled.current) return;
    if (isErrorEvent(u.type) || u.status === "failed") {
      handled.current = true;
      callbacks.current.onSessionError?.(u.message || "Unknown error");
    } else if (isStoppedEvent(u.type) || u.status === "stopped" || u.status === "cancelled") {
      handled.current = true;
      callbacks.current.onSessionStopped?.();
    } else if (isCompleteEvent(u.type) || (u.percentage ?? 0) >= 100 || u.phase === "done") {
      handled.current = true;
      callbacks.current.onSessionComplete?.();
    }
  }, [sessionId, updates]);

  const handleStop = useCallback(async () => {
    if (!sessionId || isStopping) return;
    setIsStopping(true);
    try {
      const token = await accessTokenOr("Please sign in to continue");
      if (!token) return;
      const answer = await stopDiscoverySession(sessionId, token);
      setProgress((prev) => (prev ? { ...prev, status: answer.status } : prev));
      toast.success("Discovery session is being stopped", { description: "The agent will stop gracefully and save captured contexts." });
      if (answer.status === "stopped" || answer.status === "cancelled") {
        handled.current = true;
        callbacks.current.onSessionStopped?.();
      }
    } catch (e) {
      console.error("Failed to stop discovery session:", e);
      toast.error("Failed to stop discovery", { description: e instanceof Error && e.message ? e.message : "Please try again." });
    } finally {
      setIsStopping(false);
    }
  }, [sessionId, isStopping]);

  return {
    progress,
    updates: sessionId ? updates : EMPTY,
    isStopping,
    isRunning: progress?.status === "running" || progress?.status === "stopping",
    handleStop,
  };
}

/** The newest screencast frame of a session, as a data URL. */
function useLatestFrame(sessionId: string | undefined): string | null {
  const [frame, setFrame] = useState<string | null>(null);
  useEffect(() => {
    if (!sessionId || !isDesktopShell()) return;
    let unlisten: (() => void) | null = null;
    let live = true;
    listen<{ session_id: string; data: string }>("screencast:frame", (e) => {
      if (e.payload?.session_id === sessionId && typeof e.payload.data === "string") setFrame(`data:image/jpeg;base64,${e.payload.data}`);
    })
      .then((u) => {
        if (live) unlisten = u;
        else u();
      })
      .catch(() => undefined);
    const closed = listen<string>("test:closed", (e) => {
      if (e.payload === sessionId) setFrame(null);
    });
    return () => {
      live = false;
      unlisten?.();
      void closed.then((u) => u()).catch(() => undefined);
    };
  }, [sessionId]);
  return frame;
}

interface DiscoveryProgressProps {
  progress: DiscoveryProgressRecord | null;
  updates?: ProgressUpdate[];
  targetUrl?: string;
  sessionId?: string;
  onStop?: () => void;
  isStopping?: boolean;
}

export function DiscoveryProgress({ progress, updates = [], targetUrl, sessionId, onStop, isStopping = false }: DiscoveryProgressProps) {
  const frame = useLatestFrame(sessionId);
  const latest = updates[updates.length - 1];
  const percentage = Math.min(latest?.percentage ?? 0, progress?.status === "completed" ? 100 : 99);
  return (
    <div className="ui-card live-panel" data-testid="discovery-progress">
      <div className="row space-between">
        <div>
          <strong>{progress?.status === "completed" ? "Discovery complete" : "Discovering"}</strong>
          <p className="muted small">{targetUrl}</p>
        </div>
        {onStop ? (
          <Button variant="outline" disabled={isStopping} onClick={onStop}>
            {isStopping ? "Stopping..." : "Stop"}
          </Button>
        ) : null}
      </div>
      <ProgressBar value={percentage} />
      <p data-testid="discovery-progress-message">{latest?.message || "Waiting for the agent..."}</p>
      <div className="live-browser">
        {frame ? <img src={frame} alt="Live browser view" data-testid="live-frame" /> : <p className="muted">Waiting for the browser...</p>}
      </div>
    </div>
  );
}

export function InlineContextDetails({ context }: { context: Record<string, unknown> }) {
  const { signedUrl } = useSignedImageUrl(typeof context.screenshot_path === "string" ? context.screenshot_path : null, { bucket: "visual-contexts" });
  const text = (k: string) => (typeof context[k] === "string" ? (context[k] as string) : "");
  return (
    <div className="stack">
      <h3>Visual Context Details</h3>
      {text("page_title") ? <p>{text("page_title")}</p> : null}
      {signedUrl ? <img className="context-shot" src={signedUrl} alt={text("semantic_description") || "Visual context"} /> : null}
      <p className="muted">{text("content_synopsis") || text("semantic_description")}</p>
      <p className="small">{text("agent_description")}</p>
      <pre className="small">{JSON.stringify(context.metadata ?? {}, null, 2)}</pre>
    </div>
  );
}

/** The project counters' refresh of the projects store, where it exists. */
export function refreshProjectStats(profileId: string, projectId: string): void {
  const store = useProjectsStore.getState() as { refreshStats?: (profileId: string, projectId: string) => unknown };
  void Promise.resolve(store.refreshStats?.(profileId, projectId)).catch(() => undefined);
}

export function CreateProjectDialog({
  open,
  onOpenChange,
  onCreated,
  profileId,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onCreated: (project: Project) => void;
  profileId: string;
}) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (!name.trim()) return;
    setBusy(true);
    const { data, error } = await createProject(profileId, { name: name.trim() });
    setBusy(false);
    if (error || !data) {
      toast.error(error?.message ?? "Failed to create project");
      return;
    }
    setName("");
    onCreated(data);
  };
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Create project"
      footer={
        <Button disabled={busy || !name.trim()} onClick={() => void submit()}>
          Create project
        </Button>
      }
    >
      <Input aria-label="Project name" value={name} onChange={(e) => setName(e.target.value)} placeholder="Project name" />
    </Dialog>
  );
}
