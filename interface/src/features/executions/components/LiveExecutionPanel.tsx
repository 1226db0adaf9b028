import { useEffect, useRef, useState } from "react";
import { Monitor } from "lucide-react";
import { MarkdownViewer } from "@/components/MarkdownViewer";
import { Spinner } from "@/components/ui/spinner";
import { formatExecutionDuration } from "@/components/format-duration";
import { formatUpdateTimestamp, progressStatusMeta, type DisplayStatus, type ProgressUpdate } from "@/features/connection/progress";
import { LiveBrowserView } from "@/features/progress/LiveBrowserView";
import type { Execution } from "@/lib/api/executions";
import { calculateExecutionProgress, type LiveState } from "../calc";

export function UpdateHistory({ updates }: { updates: ProgressUpdate[] }) {
  const list = useRef<HTMLOListElement | null>(null);
  useEffect(() => {
    list.current?.scrollTo?.({ top: 0 });
  }, [updates.length]);
  const lines = updates.slice(-20).map((u, i, shown) => ({ u, position: updates.length - shown.length + i + 1 })).reverse();
  return (
    <section aria-label="Update History" className="update-history">
      <h5>Update History</h5>
      <ol ref={list} className="history-list">
        {lines.map(({ u, position }) => (
          <li key={position} className="row">
            <span className="muted small">{position}</span>
            <div className="grow truncate">
              <MarkdownViewer content={u.message || "Processing..."} />
            </div>
            <span className="muted small">{formatUpdateTimestamp(u.timestamp)}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

const text = (v: unknown) => (typeof v === "string" && v ? v : undefined);

export function AgentProgressPanel({
  status,
  details,
  updates,
  message,
}: {
  status: DisplayStatus;
  details?: Record<string, unknown>;
  updates: ProgressUpdate[];
  message?: string;
}) {
  const meta = progressStatusMeta[status];
  const headline = text(details?.action_display) ?? text(details?.next_goal) ?? text(message) ?? "Waiting for agent updates...";
  const sections = (
    [
      ["Action", details?.action_display],
      ["Next", details?.next_goal],
      ["Agent Thinking", details?.agent_thoughts],
      ["Evaluation", details?.evaluation_previous_goal],
    ] as const
  ).filter(([, v]) => text(v));
  return (
    <div className="card stack agent-progress" data-testid="agent-progress">
      <div className="row space-between">
        <strong>Agent Progress</strong>
        <span className={`chip tone-${meta.color}`}>
          {status === "running" ? <Spinner /> : null} {meta.label}
        </span>
      </div>
      <div className="row headline" key={headline}>
        {status === "running" ? <Spinner /> : null}
        <MarkdownViewer content={headline} />
      </div>
      {sections.length ? (
        sections.map(([label, value]) => (
          <div key={label} className={label === "Agent Thinking" ? "tinted" : ""}>
            <h5>{label}</h5>
            <MarkdownViewer content={String(value)} />
          </div>
        ))
      ) : message ? (
        <MarkdownViewer content={message} />
      ) : (
        <em className="muted">Waiting for agent updates...</em>
      )}
      {updates.length ? <UpdateHistory updates={updates} /> : null}
    </div>
  );
}

function useElapsed(startedAt: string | null | undefined) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!startedAt) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(t);
  }, [startedAt]);
  if (!startedAt) return null;
  const start = new Date(startedAt).getTime();
  return Number.isNaN(start) ? null : formatExecutionDuration(now - start);
}

const recordStatus = (s: string): DisplayStatus => (s === "completed" ? "completed" : s === "failed" ? "failed" : s === "running" ? "running" : "idle");

export function LiveExecutionPanel({ execution, live }: { execution: Execution; live: LiveState | null }) {
  const finished = execution.status === "completed" || execution.status === "failed";
  const p = live ? live.progress : calculateExecutionProgress(execution.steps_passed + execution.steps_failed, execution.steps_total, finished);
  const elapsed = useElapsed(execution.started_at);
  return (
    <section className="card stack" data-testid="live-execution-panel">
      <div className="row space-between">
        <strong>
          <Monitor size={16} aria-hidden="true" /> Live Browser View
        </strong>
        <span className="row small tone-blue">
          <span className="pulse" aria-hidden>
            ∿
          </span>{" "}
          Running
        </span>
      </div>
      <div className="live-grid">
        <div className="stack-tight">
          <LiveBrowserView sessionId={execution.id} isActive />
          <div className="row small">
            <span data-testid="live-percent">{`${p}%`}</span>
            {elapsed ? <span className="muted">◷ {elapsed}</span> : null}
          </div>
        </div>
        <div className="scroll-box" style={{ maxHeight: 500 }}>
          <AgentProgressPanel status={recordStatus(execution.status)} details={live?.details} updates={live?.updates ?? []} message={live?.message} />
        </div>
      </div>
    </section>
  );
}
