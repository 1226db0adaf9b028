import { useEffect, useRef, useState, type ReactNode } from "react";
import { AlertTriangle, CheckCircle2, Loader2 } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { ProgressBar } from "@/components/ui/progress";
import { ScrollArea } from "@/components/ui/scroll-area";
import { cn } from "@/components/ui/cn";
import {
  calculateLatestPercentage,
  formatUpdateTimestamp,
  progressStatusMeta,
  type DisplayStatus,
  type ProgressUpdate,
} from "@/features/connection/progress";
import "./progress.css";

export type OperationType = "discovery" | "generation" | "fuzzing" | "refinement" | "execution" | "persona_generation";

export const DEFAULT_STATUS_TEXTS: Record<OperationType, string[]> = {
  discovery: ["Navigating target...", "Analyzing page structure...", "Capturing visual context...", "Identifying interactions...", "Mapping user journeys..."],
  generation: ["Analyzing discovery data...", "Planning test scenarios...", "Generating flow steps...", "Validating assertions...", "Finalizing flows..."],
  fuzzing: ["Analyzing edge cases...", "Generating boundary inputs...", "Creating error scenarios...", "Building test variants...", "Completing fuzzing flows..."],
  refinement: ["Reviewing current flow...", "Identifying improvements...", "Enhancing step precision...", "Optimizing selectors...", "Finalizing refinements..."],
  execution: ["Preparing browser...", "Executing test steps...", "Capturing screenshots...", "Validating assertions...", "Processing results..."],
  persona_generation: ["Analyzing user patterns...", "Defining persona traits...", "Generating user profiles...", "Validating diversity...", "Finalizing personas..."],
};

export const STATUS_ROTATION_MS = 2_500;
const MIN_LOG_ENTRIES = 20;

type LogUpdate = Pick<ProgressUpdate, "message" | "percentage" | "timestamp"> & Partial<Pick<ProgressUpdate, "phase" | "details">>;

export interface AIProgressDisplayProps {
  updates: LogUpdate[];
  operationType: OperationType;
  status: DisplayStatus;
  percentage?: number;
  title?: string;
  statusTexts?: string[];
  variant?: "default" | "compact" | "minimal";
  showProgress?: boolean;
  showTerminalLog?: boolean;
  maxLogLines?: number;
  className?: string;
  icon?: ReactNode;
  /** Accepted for callers that pass them; the display itself offers no stop. */
  onStop?: () => void;
  isStopping?: boolean;
}

const textOf = (v: unknown): string | undefined => (typeof v === "string" && v ? v : undefined);

/** What the newest update says the agent is doing, or nothing. */
export function headlineOf(updates: LogUpdate[]): string | undefined {
  const latest = updates[updates.length - 1];
  if (!latest) return undefined;
  const details = latest.details && typeof latest.details === "object" ? (latest.details as Record<string, unknown>) : {};
  return textOf(details.next_goal) ?? textOf(details.agent_thoughts) ?? textOf(latest.message) ?? textOf(latest.phase);
}

function StatusIcon({ status }: { status: DisplayStatus }) {
  const meta = progressStatusMeta[status];
  if (meta.icon === "check") return <CheckCircle2 size={12} aria-hidden="true" />;
  if (meta.icon === "warning") return <AlertTriangle size={12} aria-hidden="true" />;
  return <Loader2 size={12} aria-hidden="true" className={status === "running" ? "spin" : undefined} />;
}

export function AIProgressDisplay({
  updates,
  operationType,
  status,
  percentage,
  title,
  statusTexts,
  variant = "default",
  showProgress = true,
  showTerminalLog = true,
  maxLogLines = 6,
  className,
  icon,
}: AIProgressDisplayProps) {
  const texts = statusTexts && statusTexts.length ? statusTexts : DEFAULT_STATUS_TEXTS[operationType] ?? DEFAULT_STATUS_TEXTS.discovery;
  const [index, setIndex] = useState(0);
  const running = status === "running";

  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % Math.max(texts.length, 1)), STATUS_ROTATION_MS);
    return () => clearInterval(timer);
  }, [running, texts.length]);

  const headline = headlineOf(updates) ?? texts[index % texts.length] ?? "";
  const small = variant !== "default";
  const withBars = variant !== "minimal";
  const shown = calculateLatestPercentage(updates, status, percentage);
  const meta = progressStatusMeta[status];

  const limit = variant === "compact" ? 3 : maxLogLines;
  const entries = Math.max(limit, MIN_LOG_ENTRIES);
  const newestFirst = updates.slice(-entries).reverse();
  const logRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    logRef.current?.scrollTo?.({ top: 0 });
  }, [updates.length]);

  return (
    <div className={cn("ai-progress", `ai-progress-${variant}`, className)} data-status={status} data-testid="ai-progress">
      {title ? (
        <div className="ai-progress-header">
          {icon}
          <span className="ai-progress-title">{title}</span>
          <Badge variant="outline" className={`status-${meta.color}`}>
            <StatusIcon status={status} />
            {meta.label}
          </Badge>
        </div>
      ) : null}
      <div className={cn("ai-progress-headline", small && "small")}>
        {running ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
        <span key={running ? `${index}:${headline}` : "still"} className={running ? "headline-live shimmer" : undefined} data-testid="ai-progress-headline">
          {headline}
        </span>
      </div>
      {withBars && showProgress ? (
        <div className="row">
          <ProgressBar value={shown} className="grow" />
          <span className="small muted tabular">{`${Math.round(shown)}%`}</span>
        </div>
      ) : null}
      {withBars && showTerminalLog ? (
        <ScrollArea ref={logRef} className="ai-progress-log" viewportStyle={{ maxHeight: variant === "compact" ? 180 : 300 }}>
          {newestFirst.length === 0 ? (
            <div className="log-line muted">Awaiting progress updates...</div>
          ) : (
            <ol className="log-lines">
              {newestFirst.map((u, i) => (
                <li key={`${updates.length - i}`} className="log-line">
                  <span className="log-number">{updates.length - i}</span>
                  <span className="log-message">{u.message || "Processing..."}</span>
                  <span className="log-time">{formatUpdateTimestamp(u.timestamp)}</span>
                </li>
              ))}
            </ol>
          )}
        </ScrollArea>
      ) : null}
    </div>
  );
}
