import { useState } from "react";
import { Clock } from "lucide-react";
import { Link, useNavigate } from "react-router";
import { formatDistanceToNow } from "date-fns";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Button } from "@/components/ui/button";
import { ProgressBar } from "@/components/ui/progress";
import { Tooltip, TooltipProvider } from "@/components/ui/tooltip";
import { formatExecutionDuration } from "@/components/format-duration";
import type { ExecutionSummary } from "@/lib/api/executions";
import { calculateExecutionProgress, getExecutionResult, isLive, runTimeOf, type FlowGroup, type Trend } from "../calc";
import { ExecutionStatusBadge } from "./ExecutionStatusBadge";

export const detailsPath = (executionId: string, flowId: string) =>
  `/executions/details?id=${encodeURIComponent(executionId)}&flowId=${encodeURIComponent(flowId)}`;
export const flowPath = (flowId: string) => `/flows/details?id=${encodeURIComponent(flowId)}`;

export function relativeTime(iso: string | null | undefined): string {
  const t = iso ? new Date(iso) : null;
  if (!t || Number.isNaN(t.getTime())) return "";
  return formatDistanceToNow(t, { addSuffix: true });
}

export function PassRateBadge({ passRate, trend }: { passRate: number; trend: Trend }) {
  const tone = passRate >= 80 ? "green" : passRate >= 50 ? "amber" : "red";
  const arrow = trend === "up" ? "↑" : trend === "down" ? "↓" : "–";
  const arrowTone = trend === "up" ? "green" : trend === "down" ? "red" : "muted";
  return (
    <span className={`chip tone-${tone}`} data-testid="pass-rate">
      {passRate}%<span className={`tone-${arrowTone}`} aria-label={`trend ${trend}`}>{arrow}</span>
    </span>
  );
}

export function timelineLabel(e: ExecutionSummary): { label: string; tone: string } {
  switch (e.status) {
    case "running":
      return { label: "Running", tone: "blue pulse" };
    case "pending":
      return { label: "Pending", tone: "muted" };
    case "cancelled":
      return { label: "Cancelled", tone: "slate" };
    case "failed":
      return { label: "Failed", tone: "red" };
    case "completed":
      if (e.steps_failed === 0) return { label: "Passed", tone: "green" };
      if (e.steps_failed > 0 && e.steps_passed > 0) return { label: "Partial", tone: "amber" };
      return { label: "Failed", tone: "red" };
    default:
      return { label: e.status, tone: "muted" };
  }
}

export function ExecutionHistoryTimeline({ executions, flowId }: { executions: ExecutionSummary[]; flowId: string }) {
  const navigate = useNavigate();
  const oldestFirst = [...executions].reverse();
  return (
    <TooltipProvider delayDuration={100}>
      <div className="timeline row" aria-label="Execution history timeline">
        {oldestFirst.map((e) => {
          const { label, tone } = timelineLabel(e);
          return (
            <Tooltip
              key={e.id}
              content={
                <div className="small">
                  <div>{label}</div>
                  <div>{relativeTime(runTimeOf(e))}</div>
                  {e.steps_total > 0 ? <div>{`${e.steps_passed}/${e.steps_total} steps passed`}</div> : null}
                </div>
              }
            >
              <button type="button" className={`timeline-dot tone-${tone}`} aria-label={`${label} execution`} onClick={() => navigate(detailsPath(e.id, flowId))} />
            </Tooltip>
          );
        })}
      </div>
    </TooltipProvider>
  );
}

export function ExecutionCard({ execution, livePercent }: { execution: ExecutionSummary; livePercent?: number }) {
  const navigate = useNavigate();
  const live = isLive(execution.status);
  const finished = execution.status === "completed" || execution.status === "failed";
  const p = livePercent ?? calculateExecutionProgress(execution.steps_passed + execution.steps_failed, execution.steps_total, finished);
  const result = live ? "live" : getExecutionResult(execution.steps_passed, execution.steps_failed, execution.steps_total);
  return (
    <div
      role="button"
      tabIndex={0}
      className={`execution-card result-${result}${live ? " live" : ""}`}
      data-testid="execution-card"
      data-execution-id={execution.id}
      onClick={() => navigate(detailsPath(execution.id, execution.flow_id))}
      onKeyDown={(ev) => ev.key === "Enter" && navigate(detailsPath(execution.id, execution.flow_id))}
    >
      <div className="row space-between">
        <ExecutionStatusBadge status={execution.status} size="sm" />
        <span className="muted small row">
          <Clock size={12} aria-hidden="true" /> {formatExecutionDuration(execution.total_duration_ms)}
        </span>
      </div>
      <strong>{execution.flow_name || "Test Flow"}</strong>
      <span className="muted small">
        {execution.project_name ? `${execution.project_name} • ` : ""}
        {relativeTime(runTimeOf(execution))}
      </span>
      <div className="row space-between small">
        <span>
          {`${execution.steps_passed}/${execution.steps_total} passed`}
          {execution.steps_failed > 0 ? <span className="tone-red">{` (${execution.steps_failed} failed)`}</span> : null}
        </span>
        <span data-testid="execution-percent">{`${p}%`}</span>
      </div>
      <ProgressBar value={p} className="thin" />
    </div>
  );
}

export function FlowExecutionGroupHeader({
  group,
  expanded,
  onToggle,
  onRunAgain,
}: {
  group: FlowGroup;
  expanded: boolean;
  onToggle(): void;
  onRunAgain(): void;
}) {
  const running = group.executions.some((e) => isLive(e.status));
  return (
    <div className={`group-header${running ? " running" : ""}`}>
      <div className="row">
        <Button variant="ghost" size="icon" aria-label={expanded ? "Collapse executions" : "Expand executions"} onClick={onToggle}>
          {expanded ? "▾" : "▸"}
        </Button>
        <div className="grow min0">
          <div className="row">
            <strong>{group.flowName}</strong>
            <Link to={flowPath(group.flowId)} title="View flow details" aria-label="View flow details">
              ↗
            </Link>
            {running ? <span className="dot blue pulse" aria-hidden /> : null}
          </div>
          {group.projectName ? <span className="muted small">{group.projectName}</span> : null}
        </div>
        <div className="timeline-wide">
          <ExecutionHistoryTimeline executions={group.executions.slice(0, 10)} flowId={group.flowId} />
        </div>
        <div className="timeline-medium">
          <ExecutionHistoryTimeline executions={group.executions.slice(0, 7)} flowId={group.flowId} />
        </div>
      </div>
      <div className="row wrap">
        <PassRateBadge passRate={group.passRate} trend={group.trend} />
        <ExecutionStatusBadge status={group.lastRunStatus} size="sm" />
        <span className="muted small">{relativeTime(group.lastRunTime)}</span>
        <span className="chip">{`${group.totalRuns} ${group.totalRuns === 1 ? "run" : "runs"}`}</span>
        {group.avgDuration !== null ? <span className="chip">{`${formatExecutionDuration(group.avgDuration)} avg`}</span> : null}
        <Menu.Root>
          <Menu.Trigger asChild>
            <Button variant="ghost" size="icon" className="group-actions">
              ⋯<span className="sr-only">Actions</span>
            </Button>
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content className="menu" align="end">
              <Menu.Item className="menu-item" disabled={running} onSelect={onRunAgain}>
                Run Again
              </Menu.Item>
              <Menu.Item className="menu-item" asChild>
                <Link to={flowPath(group.flowId)}>View Flow</Link>
              </Menu.Item>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
    </div>
  );
}

export function FlowExecutionGroup({
  group,
  defaultExpanded,
  livePercents,
  onRunAgain,
}: {
  group: FlowGroup;
  defaultExpanded: boolean;
  livePercents: Map<string, number>;
  onRunAgain(): void;
}) {
  const [expanded, setExpanded] = useState(defaultExpanded);
  const [showAll, setShowAll] = useState(false);
  const shown = showAll ? group.executions : group.executions.slice(0, 6);
  const extra = group.executions.length - 6;
  return (
    <section className="card flow-group" data-testid="flow-group" data-flow-id={group.flowId}>
      <FlowExecutionGroupHeader
        group={group}
        expanded={expanded}
        onToggle={() => {
          setExpanded((v) => !v);
          setShowAll(false);
        }}
        onRunAgain={onRunAgain}
      />
      {expanded ? (
        <>
          <div className="execution-grid">
            {shown.map((e) => (
              <ExecutionCard key={e.id} execution={e} livePercent={livePercents.get(e.id)} />
            ))}
          </div>
          {extra > 0 ? (
            <Button variant="ghost" size="sm" onClick={() => setShowAll((v) => !v)}>
              {showAll ? "Show Less" : `Show ${extra} More`}
            </Button>
          ) : null}
        </>
      ) : null}
    </section>
  );
}
