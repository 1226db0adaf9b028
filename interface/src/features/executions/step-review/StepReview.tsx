import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Tooltip, TooltipProvider } from "@/components/ui/tooltip";
import { formatExecutionDuration } from "@/components/format-duration";
import type { StepExecution } from "@/lib/api/executions";
import { INSPECTOR_KEYS, indexForKey, scrollTarget, segmentPercent, selectedStepId, sortSteps, visibleMarker } from "./layout";
import { StepDetailPanel, stepMeta } from "./StepDetails";
import { actionNameOf, getActionOption } from "./vocabulary";

function hostOf(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).hostname || url;
  } catch {
    return url;
  }
}

export function ExecutionStepItem({
  step,
  selected,
  last,
  onSelect,
  rowRef,
}: {
  step: StepExecution;
  selected: boolean;
  last: boolean;
  onSelect(): void;
  rowRef(el: HTMLElement | null): void;
}) {
  const meta = stepMeta(step.status);
  const action = getActionOption(actionNameOf(step.agent_action));
  const host = hostOf(step.page_url);
  const duration = formatExecutionDuration(step.duration_ms);
  return (
    <div
      ref={rowRef}
      role="option"
      aria-selected={selected}
      tabIndex={-1}
      data-testid="step-item"
      data-step-number={step.step_number}
      className={`step-item${selected ? " selected" : step.status === "failed" ? " failed" : ""}`}
      onClick={onSelect}
    >
      <span className={`step-dot tone-${meta.tone}${step.status === "running" ? " pulse" : ""}`} aria-hidden>
        <span />
      </span>
      {!last ? <span className="step-line" aria-hidden /> : null}
      <div className="grow min0">
        <div className="strong truncate">{action ? action.label : `Step ${step.step_number}`}</div>
        <div className="muted small">
          {`Step ${step.step_number}`}
          {host ? ` · ${host}` : ""}
        </div>
      </div>
      <span className={`tone-${meta.tone}${step.status === "running" ? " spin" : ""}`} aria-hidden>
        {meta.icon}
      </span>
      {duration !== "--" ? <span className="muted small">{duration}</span> : null}
    </div>
  );
}

export function StepStatusMinimap({
  steps,
  selectedId,
  range,
  onPick,
}: {
  steps: StepExecution[];
  selectedId: string | null;
  range: [number, number];
  onPick(step: StepExecution): void;
}) {
  if (!steps.length) return null;
  const seg = segmentPercent(steps.length);
  const marker = visibleMarker(range[0], range[1], steps.length);
  return (
    <TooltipProvider delayDuration={100}>
      <div className="minimap" aria-label="Step status minimap" role="group">
        <div className="minimap-marker" data-testid="minimap-marker" style={{ top: `${marker.top}%`, height: `${marker.height}%` }} />
        {steps.map((s) => {
          const meta = stepMeta(s.status);
          return (
            <Tooltip
              key={s.id}
              side="left"
              content={
                <span className="small">
                  {`Step ${s.step_number}`} · {meta.label}
                </span>
              }
            >
              <button
                type="button"
                className={`minimap-seg tone-${meta.tone}${s.id === selectedId ? " selected" : ""}${s.status === "running" ? " pulse" : ""}`}
                style={{ height: `${seg}%` }}
                aria-label={`Step ${s.step_number}: ${meta.label}`}
                onClick={() => onPick(s)}
              />
            </Tooltip>
          );
        })}
      </div>
    </TooltipProvider>
  );
}

export function ExecutionStepInspector({ stepExecutions, currentStepNumber }: { stepExecutions: StepExecution[]; currentStepNumber?: number }) {
  const sorted = useMemo(() => sortSteps(stepExecutions), [stepExecutions]);
  const [userChoice, setUserChoice] = useState<string | null>(null);
  const [range, setRange] = useState<[number, number]>([0, 10]);
  const [listWidth, setListWidth] = useState(25);
  const viewport = useRef<HTMLDivElement | null>(null);
  const rows = useRef(new Map<string, HTMLElement>());
  const frame = useRef<HTMLDivElement | null>(null);

  const selected = selectedStepId(sorted, userChoice, currentStepNumber);
  const selectedIndex = sorted.findIndex((s) => s.id === selected);

  const scrollToRow = useCallback((id: string | null | undefined, mode: "centre" | "nearest") => {
    const view = viewport.current;
    const row = id ? rows.current.get(id) : undefined;
    if (!view || !row) return;
    const top = scrollTarget(mode, row.offsetTop, row.offsetHeight, view.scrollTop, view.clientHeight);
    if (top !== null) view.scrollTo?.({ top, behavior: "smooth" });
  }, []);

  const measure = useCallback(() => {
    const view = viewport.current;
    if (!view) return;
    const box = view.getBoundingClientRect();
    let first = -1;
    let last = -1;
    sorted.forEach((s, i) => {
      const r = rows.current.get(s.id)?.getBoundingClientRect();
      if (r && r.bottom > box.top && r.top < box.bottom) {
        if (first < 0) first = i;
        last = i;
      }
    });
    if (first >= 0) setRange((prev) => (prev[0] === first && prev[1] === last ? prev : [first, last]));
  }, [sorted]);

  useEffect(() => measure(), [measure]);
  useEffect(() => scrollToRow(selected, "nearest"), [selected, scrollToRow]);
  useEffect(() => {
    if (currentStepNumber === undefined) return;
    scrollToRow(sorted.find((s) => s.step_number === currentStepNumber)?.id, "centre");
    // Only a move of the live step centres it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentStepNumber]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!INSPECTOR_KEYS.has(e.key) || !sorted.length) return;
    e.preventDefault();
    const next = indexForKey(e.key, sorted, Math.max(0, selectedIndex));
    if (next === null || next === selectedIndex) return;
    setUserChoice(sorted[next].id);
  };

  const startDrag = (e: React.PointerEvent) => {
    const box = frame.current?.getBoundingClientRect();
    if (!box) return;
    (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
    const move = (ev: PointerEvent) => {
      const pct = ((ev.clientX - box.left) / box.width) * 100;
      setListWidth(Math.min(50, Math.max(25, pct)));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  if (!sorted.length) return <p className="muted">No step executions yet</p>;

  const failed = sorted.filter((s) => s.status === "failed").length;
  const passed = sorted.filter((s) => s.status === "passed").length;
  const summary =
    failed > 0 ? (
      <span className="chip tone-red">{`${failed} failed`}</span>
    ) : passed === sorted.length ? (
      <span className="chip tone-green">All passed</span>
    ) : (
      <span className="chip">{`${passed}/${sorted.length}`}</span>
    );

  return (
    <div className="inspector" ref={frame} data-testid="step-inspector">
      <div className="inspector-list" style={{ width: `${listWidth}%` }}>
        <div className="row space-between inspector-head">
          <strong>Execution Steps</strong>
          {summary}
        </div>
        <div className="inspector-body">
          <div
            className="step-list"
            role="listbox"
            aria-label="Execution steps"
            tabIndex={0}
            ref={viewport}
            onScroll={measure}
            onKeyDown={onKeyDown}
            aria-activedescendant={undefined}
          >
            {sorted.map((s, i) => (
              <ExecutionStepItem
                key={s.id}
                step={s}
                selected={s.id === selected}
                last={i === sorted.length - 1}
                onSelect={() => setUserChoice(s.id)}
                rowRef={(el) => {
                  if (el) rows.current.set(s.id, el);
                  else rows.current.delete(s.id);
                }}
              />
            ))}
          </div>
          <StepStatusMinimap
            steps={sorted}
            selectedId={selected}
            range={range}
            onPick={(s) => {
              setUserChoice(s.id);
              // After the selection's own scroll, so that the centring wins.
              requestAnimationFrame(() => scrollToRow(s.id, "centre"));
            }}
          />
        </div>
      </div>
      <div className="inspector-divider" role="separator" aria-orientation="vertical" onPointerDown={startDrag}>
        <span className="grip" aria-hidden>
          ⋮
        </span>
      </div>
      <div className="inspector-detail">
        <StepDetailPanel step={sorted[selectedIndex]} />
      </div>
    </div>
  );
}
