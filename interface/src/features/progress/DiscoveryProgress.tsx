import { useEffect, useRef, useState } from "react";
import { Camera, Globe, Loader2, Monitor, Terminal } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Dialog } from "@/components/ui/dialog";
import { ProgressBar } from "@/components/ui/progress";
import { Skeleton } from "@/components/ui/skeleton";
import { cn } from "@/components/ui/cn";
import type { ProgressUpdate } from "@/features/connection/progress";
import { InlineContextDetails } from "@/features/discovery/components/InlineContextDetails";
import { VisualContextGridCard } from "@/features/discovery/components/VisualContextGridCard";
import type { VisualContext } from "@/features/discovery/components/visual-context";
import { hostAndPath } from "@/features/layout/active-operations";
import { getSessionContexts } from "@/lib/records/sessions";
import { AIProgressDisplay } from "./AIProgressDisplay";
import { LiveBrowserView } from "./LiveBrowserView";
import { deriveDiscoveryView, shortened, type DiscoveryProgressInput } from "./discovery-progress";
import "./progress.css";

const HELD_CONTEXTS = 6;

function ExpandableText({ text, limit, className }: { text: string | undefined; limit: number; className?: string }) {
  const [open, setOpen] = useState(false);
  if (!text) return null;
  const short = shortened(text, limit);
  return (
    <p className={cn("expandable", className)}>
      {short && !open ? short : text}
      {short ? (
        <button type="button" className="toggle-link" onClick={() => setOpen(!open)}>
          {open ? "Read less" : "Read more"}
        </button>
      ) : null}
    </p>
  );
}

const newestFirst = (list: VisualContext[]) =>
  [...list].sort((a, b) => String(b.created_at ?? "").localeCompare(String(a.created_at ?? ""))).slice(0, HELD_CONTEXTS);

const textOf = (v: unknown) => (typeof v === "string" && v ? v : undefined);

export interface DiscoveryProgressProps {
  progress?: DiscoveryProgressInput | null;
  updates?: ProgressUpdate[];
  targetUrl?: string;
  sessionId?: string;
  onStop?: () => void;
  isStopping?: boolean;
}

/** The live card of a running discovery. */
export function DiscoveryProgress({ progress, updates = [], targetUrl, sessionId, onStop, isStopping = false }: DiscoveryProgressProps) {
  const view = deriveDiscoveryView(progress, updates, isStopping);
  const [contexts, setContexts] = useState<VisualContext[]>([]);
  const [loadingContexts, setLoadingContexts] = useState(false);
  const [selected, setSelected] = useState<VisualContext | null>(null);
  const [confirmStop, setConfirmStop] = useState(false);
  const held = useRef(0);
  held.current = contexts.length;

  useEffect(() => {
    if (!sessionId) return;
    let current = true;
    setLoadingContexts(true);
    void getSessionContexts(sessionId).then((result) => {
      if (!current) return;
      if (result.error) console.error("Failed to fetch visual contexts:", result.error);
      else setContexts(newestFirst((result.data ?? []) as VisualContext[]));
      setLoadingContexts(false);
    });
    return () => {
      current = false;
    };
  }, [sessionId]);

  const count = view.visualContexts;
  useEffect(() => {
    if (!sessionId || count === undefined || count <= held.current) return;
    void getSessionContexts(sessionId).then((result) => {
      if (result.error) console.error("Failed to fetch visual contexts:", result.error);
      else setContexts(newestFirst((result.data ?? []) as VisualContext[]));
    });
  }, [sessionId, count]);

  if (!progress && updates.length === 0) return null;

  const completed = view.displayStatus === "completed";
  const running = view.rawStatus === "running";
  const details = view.details;
  const currentUrl = textOf(details.current_url);

  return (
    <Card className="discovery-progress" data-testid="discovery-progress">
      <div className="discovery-progress-header">
        <Globe size={18} aria-hidden="true" />
        <h2>AI Discovery in Progress</h2>
        {view.stopping ? (
          <Button variant="outline" size="sm" disabled>
            <Loader2 size={14} className="spin" aria-hidden="true" /> Stopping...
          </Button>
        ) : running && onStop ? (
          <Button variant="outline" size="sm" className="text-danger" onClick={() => setConfirmStop(true)}>
            Stop Discovery
          </Button>
        ) : null}
      </div>
      <p className="muted">
        Mapping your target and capturing visual context from <Badge variant="outline">{targetUrl || "your target URL"}</Badge>
      </p>
      <div className="row small">
        <Badge variant="secondary">{view.stopping ? "Stopping" : view.phase.label}</Badge>
        <span>•</span>
        <span className="muted">{view.stopping ? "Session is being stopped..." : view.phase.description}</span>
      </div>
      <div className="row">
        <ProgressBar value={view.percentage} className="grow" />
        <span className="small tabular">{`${Math.round(view.percentage)}%`}</span>
      </div>
      <div className={cn("discovery-live-grid", sessionId && "with-session")}>
        {sessionId ? (
          <div className="stack">
            <div className="row small">
              <Monitor size={14} aria-hidden="true" /> Live Browser View
            </div>
            <LiveBrowserView sessionId={sessionId} isActive={running} />
          </div>
        ) : null}
        <div className="stack">
          <div className="row small">
            <Terminal size={14} aria-hidden="true" /> Agent Progress
          </div>
          <AIProgressDisplay
            updates={updates}
            operationType="discovery"
            status={view.displayStatus}
            percentage={view.percentage}
            variant="default"
            showProgress={false}
            showTerminalLog
            maxLogLines={6}
          />
        </div>
      </div>
      <div className="counter-grid">
        <Card>
          <div className="row space-between">
            <span className="focus-label">Discovery progress</span>
            <Badge variant="outline">Steps</Badge>
          </div>
          <div className="counter-value">{view.agentSteps ?? "—"}</div>
          <p className="small muted">Agent moves completed in this discovery run.</p>
        </Card>
        <Card>
          <div className="row space-between">
            <span className="focus-label">Visual contexts</span>
            <Camera size={14} aria-hidden="true" />
          </div>
          <div className="row">
            <span className={cn("counter-value", count === 0 && "is-muted")} data-testid="visual-context-count">
              {count ?? "—"}
            </span>
            <Badge variant="outline">{completed ? (count === 0 ? "None found" : "Ready") : "Capturing"}</Badge>
          </div>
          <p className="small muted">
            {completed && count === 0 ? "No visual contexts were captured during discovery." : "Captured cues from discovery for downstream flow generation."}
          </p>
        </Card>
      </div>
      <div className="stack">
        <h3 className="focus-label">Agent focus</h3>
        <div className="focus-grid">
          <div>
            <div className="focus-label">Next Goal</div>
            <ExpandableText text={textOf(details.next_goal) ?? "Planning next interaction"} limit={110} />
          </div>
          {textOf(details.agent_thoughts) ? (
            <div>
              <div className="focus-label">Thinking</div>
              <ExpandableText text={textOf(details.agent_thoughts)} limit={140} />
            </div>
          ) : null}
          {textOf(details.memory) ? (
            <div className="memory">
              <hr className="ui-separator ui-separator-horizontal" />
              <div className="focus-label">Memory</div>
              <ExpandableText text={textOf(details.memory)} limit={140} className="italic" />
            </div>
          ) : null}
          {textOf(details.evaluation_previous_goal) ? (
            <div>
              <div className="focus-label">Last Action Result</div>
              <ExpandableText text={textOf(details.evaluation_previous_goal)} limit={120} />
            </div>
          ) : null}
        </div>
      </div>
      <div className="stack">
        <h3 className="focus-label">Current page</h3>
        <ExpandableText text={currentUrl ? hostAndPath(currentUrl) : "Waiting for first page..."} limit={80} />
        <ExpandableText text={textOf(details.action_display) ?? "Navigating and observing elements"} limit={140} className="small muted" />
      </div>
      {sessionId && count !== undefined && count > 0 ? (
        <div className="stack">
          <div className="row">
            <Camera size={14} aria-hidden="true" /> Visual contexts captured
          </div>
          {loadingContexts ? (
            <div className="context-strip">
              {[0, 1, 2].map((i) => (
                <Skeleton key={i} style={{ height: 200 }} />
              ))}
            </div>
          ) : contexts.length === 0 ? (
            <div className="empty-state">
              <strong>No visual contexts captured yet</strong>
              <p className="small muted">The agent will capture visual contexts as it explores your site</p>
            </div>
          ) : (
            <div className="context-strip">
              {contexts.map((c, i) => (
                <VisualContextGridCard key={c.id ?? i} context={c} onClick={() => setSelected(c)} />
              ))}
            </div>
          )}
        </div>
      ) : null}
      <Dialog
        open={selected !== null}
        onOpenChange={(open) => !open && setSelected(null)}
        title={<span className="sr-only">Visual Context Details</span>}
        className="wide-dialog"
      >
        {selected ? <InlineContextDetails context={selected} /> : null}
      </Dialog>
      <Dialog
        open={confirmStop}
        onOpenChange={setConfirmStop}
        title="Stop Discovery Session?"
        description={
          <>
            Are you sure you want to stop this discovery session?
            <br />
            <br />
            The agent will gracefully stop exploring and save any visual contexts captured so far. You can review partial results in the sessions list.
          </>
        }
        footer={
          <>
            <Button variant="outline" onClick={() => setConfirmStop(false)}>
              Continue Discovery
            </Button>
            <Button
              variant="danger"
              onClick={() => {
                setConfirmStop(false);
                onStop?.();
              }}
            >
              Stop Session
            </Button>
          </>
        }
      />
    </Card>
  );
}
