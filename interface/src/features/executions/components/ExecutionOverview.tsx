import { useState } from "react";
import { Tag, Timer, User } from "lucide-react";
import { format } from "date-fns";
import { Cell, Pie, PieChart, Tooltip as ChartTooltip } from "recharts";
import { Dialog } from "@/components/ui/dialog";
import { Spinner } from "@/components/ui/spinner";
import type { Execution } from "@/lib/api/executions";
import type { Flow } from "@/lib/api/flows";
import type { Persona } from "@/lib/api/personas";
import { safeHref } from "@/components/MarkdownViewer";
import { DEFAULT_AVATAR_STYLE, humanize } from "@/features/personas/avatar-styles";
import { PersonaAvatar } from "@/features/personas/PersonaAvatar";
import { PersonaDetailCard } from "@/features/personas/components/PersonaDetailCard";
import { formatOverviewDuration, passRateOf, personaNameFromContext, priorityLabel, stepCounts, type StepCounts } from "../calc";
import { relativeTime } from "./ExecutionGroups";

const STATES: { key: keyof Omit<StepCounts, "total">; label: string; color: string }[] = [
  { key: "passed", label: "Passed", color: "hsl(160 84% 39%)" },
  { key: "failed", label: "Failed", color: "hsl(0 84% 60%)" },
  { key: "skipped", label: "Skipped", color: "hsl(45 93% 47%)" },
  { key: "pending", label: "Pending", color: "hsl(215 16% 57%)" },
  { key: "running", label: "Running", color: "hsl(217 91% 60%)" },
];

export function StepResultsChart({ execution }: { execution: Execution }) {
  const counts = stepCounts(execution);
  if (counts.total === 0) return <p className="muted">No steps to display</p>;
  const slices = STATES.filter((s) => counts[s.key] > 0).map((s) => ({ name: s.label, value: counts[s.key], color: s.color }));
  return (
    <div className="row chart-row" data-testid="step-results">
      <div className="donut">
        <PieChart width={120} height={120}>
          <Pie data={slices} dataKey="value" nameKey="name" innerRadius={35} outerRadius={55} stroke="var(--panel)" strokeWidth={2} isAnimationActive={false}>
            {slices.map((s) => (
              <Cell key={s.name} fill={s.color} />
            ))}
          </Pie>
          <ChartTooltip formatter={(value, name) => [value, name]} />
        </PieChart>
        <div className="donut-centre">
          <strong data-testid="pass-rate-centre">{`${passRateOf(execution)}%`}</strong>
          <span className="muted small">Pass Rate</span>
        </div>
      </div>
      <ul className="legend" data-testid="step-legend">
        {STATES.filter((s) => counts[s.key] > 0).map((s) => (
          <li key={s.key} className="row" data-state={s.key}>
            <span className="legend-square" style={{ background: s.color }} />
            <span>{s.label}</span>
            <span style={{ color: s.color }}>{counts[s.key]}</span>
          </li>
        ))}
        <li className="row" data-state="total">
          <span>Total</span>
          <span>{`${counts.passed}/${counts.total}`}</span>
        </li>
      </ul>
    </div>
  );
}

function FlowFacts({ flow }: { flow: Flow | null }) {
  if (!flow) {
    return (
      <p className="muted small row">
        <Spinner /> Loading flow details...
      </p>
    );
  }
  const description = typeof flow.description === "string" ? flow.description : "";
  const target = typeof flow.target_url === "string" ? flow.target_url : "";
  const tags = Array.isArray(flow.tags) ? (flow.tags as unknown[]).map(String) : [];
  if (!description && !target && !tags.length) return <p className="muted small">No additional flow details available.</p>;
  const priority = priorityLabel(flow.priority);
  const href = safeHref(target);
  return (
    <div className="stack-tight">
      {description ? <p className="clamp-2">{description}</p> : null}
      {target ? (
        href ? (
          <a href={href} target="_blank" rel="noopener noreferrer" className="small">
            ◎ {target} ↗
          </a>
        ) : (
          <span className="small">◎ {target}</span>
        )
      ) : null}
      <div className="row wrap">
        <span className={`chip tone-${priority.tone}`}>
          {priority.warn ? "⚠ " : ""}
          {`${priority.label} Priority`}
        </span>
        {tags.length ? (
          <>
            <span className="muted">|</span>
            <Tag size={14} aria-hidden="true" className="muted" />
            {tags.slice(0, 3).map((t) => (
              <span key={t} className="chip">
                {t}
              </span>
            ))}
            {tags.length > 3 ? <span className="chip">{`+${tags.length - 3}`}</span> : null}
          </>
        ) : null}
      </div>
    </div>
  );
}

function TestPersona({ execution, persona }: { execution: Execution; persona: Persona | null }) {
  const [open, setOpen] = useState(false);
  const has = !!persona || !!execution.persona_id || !!execution.persona_context;
  if (!has) {
    return (
      <div className="dashed-box center">
        <User size={24} aria-hidden="true" className="muted" />
        <p>No persona assigned</p>
        <p className="muted small">This execution ran without a test persona</p>
      </div>
    );
  }
  const name = persona?.name || personaNameFromContext(execution.persona_context);
  const block = (
    <div className="row">
      <PersonaAvatar style={persona?.avatar_style || DEFAULT_AVATAR_STYLE} seed={persona?.avatar_seed || name || "default"} size={56} />
      <div className="min0">
        <strong data-testid="persona-name">{name || "Unknown Persona"}</strong>
        {persona?.archetype ? <span className="chip">{humanize(persona.archetype)}</span> : null}
        {persona?.description ? <p className="muted small clamp-2">{persona.description}</p> : null}
      </div>
    </div>
  );
  if (!persona) return block;
  return (
    <>
      <div role="button" tabIndex={0} className="clickable" onClick={() => setOpen(true)} onKeyDown={(e) => e.key === "Enter" && setOpen(true)}>
        {block}
      </div>
      <Dialog open={open} onOpenChange={setOpen} title="Test Persona Details" className="dialog-wide">
        <PersonaDetailCard persona={persona} />
      </Dialog>
    </>
  );
}

export function ExecutionOverview({ execution, flow, persona }: { execution: Execution; flow: Flow | null; persona: Persona | null }) {
  const started = execution.started_at ? new Date(execution.started_at) : null;
  return (
    <div className="card stack overview" data-testid="execution-overview">
      <div className="grid-2">
        <div>
          <span className="muted small row">
            <Timer size={14} aria-hidden="true" /> Duration
          </span>
          <div className="big" data-testid="execution-duration">
            {formatOverviewDuration(execution.total_duration_ms)}
          </div>
          {started && !Number.isNaN(started.getTime()) ? <div className="small muted">{`Started: ${format(started, "MMM d, h:mm a")}`}</div> : null}
          {execution.completed_at ? <div className="small muted">{`Completed: ${relativeTime(execution.completed_at)}`}</div> : null}
        </div>
        <FlowFacts flow={flow} />
      </div>
      <div className="grid-2">
        <div>
          <h4>Step Results</h4>
          <StepResultsChart execution={execution} />
        </div>
        <div>
          <h4>Test Persona</h4>
          <TestPersona execution={execution} persona={persona} />
        </div>
      </div>
    </div>
  );
}
