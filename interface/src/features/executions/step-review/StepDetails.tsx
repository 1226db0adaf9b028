import { useState } from "react";
import { Brain, Globe } from "lucide-react";
import { MarkdownViewer } from "@/components/MarkdownViewer";
import { formatExecutionDuration } from "@/components/format-duration";
import type { AssertionResult, StepExecution } from "@/lib/api/executions";
import { formatAssertionType } from "./vocabulary";
import { StepScreenshot } from "./StepScreenshot";
import { StepExecutionIndicator } from "@/features/flows/components/StepExecutionIndicator";

const ASSERTION_STATUS: Record<string, { icon: string; label: string; tone: string }> = {
  passed: { icon: "✓", label: "Passed", tone: "green" },
  failed: { icon: "✕", label: "Failed", tone: "red" },
  error: { icon: "!", label: "Error", tone: "red" },
  pending: { icon: "◷", label: "Pending", tone: "muted" },
  skipped: { icon: "⊖", label: "Skipped", tone: "slate" },
  indeterminate: { icon: "⚠", label: "Indeterminate", tone: "amber" },
};
const assertionMeta = (status: string) => ASSERTION_STATUS[status] ?? { icon: "•", label: status, tone: "muted" };
const isBad = (status: string) => status === "failed" || status === "error";

export const STEP_STATUS: Record<string, { icon: string; label: string; tone: string }> = {
  passed: { icon: "✓", label: "Passed", tone: "green" },
  failed: { icon: "✕", label: "Failed", tone: "red" },
  running: { icon: "◌", label: "Running", tone: "blue" },
  pending: { icon: "○", label: "Pending", tone: "muted" },
  skipped: { icon: "⊖", label: "Skipped", tone: "slate" },
};
export const stepMeta = (status: string) => STEP_STATUS[status] ?? { icon: "•", label: status, tone: "muted" };

export function AssertionResultItem({ result }: { result: AssertionResult }) {
  const meta = assertionMeta(result.status);
  const canOpen = !!(result.expected_value || result.actual_value || result.error_message || result.agent_reasoning);
  const [open, setOpen] = useState(isBad(result.status));
  const row = (
    <>
      <span className={`tone-${meta.tone}`} aria-hidden>
        {meta.icon}
      </span>
      <span className="small-caps">{formatAssertionType(result.assertion_type)}</span>
      <span className="truncate grow">{result.assertion_description}</span>
      <span className={`chip tone-${meta.tone}`}>{meta.label}</span>
      {canOpen ? <span aria-hidden>{open ? "▾" : "▸"}</span> : null}
    </>
  );
  return (
    <div className={`assertion accent-${meta.tone}`} data-testid="assertion-result" data-status={result.status}>
      {canOpen ? (
        <button type="button" className="assertion-row" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          {row}
        </button>
      ) : (
        <div className="assertion-row inert">{row}</div>
      )}
      {canOpen && open ? (
        <div className="stack-tight assertion-body">
          {result.expected_value || result.actual_value ? (
            <div className="values">
              {result.expected_value ? (
                <div>
                  <span className="muted small">Expected</span> <code>{result.expected_value}</code>
                </div>
              ) : null}
              {result.actual_value ? (
                <div className={isBad(result.status) ? "tint-red" : "tint-green"}>
                  <span className="muted small">Actual</span> <code>{result.actual_value}</code>
                </div>
              ) : null}
            </div>
          ) : null}
          {result.error_message ? <div className="notice error">⚠ {result.error_message}</div> : null}
          {result.agent_reasoning ? (
            <details className="reasoning">
              <summary>Agent Reasoning</summary>
              <div className="scroll-box" style={{ maxHeight: 180 }}>
                <MarkdownViewer content={result.agent_reasoning} />
              </div>
            </details>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export function AssertionResultList({ results }: { results: AssertionResult[] }) {
  if (!results.length) return null;
  const passed = results.filter((r) => r.status === "passed").length;
  const failed = results.filter((r) => isBad(r.status)).length;
  const pending = results.filter((r) => ["pending", "skipped", "indeterminate"].includes(r.status)).length;
  const ordered = [...results.filter((r) => isBad(r.status)), ...results.filter((r) => !isBad(r.status))];
  return (
    <div className="stack-tight" data-testid="assertion-list">
      <div className="row">
        <span aria-hidden>☑</span>
        <strong>Assertions</strong>
        <span className="muted">{results.length}</span>
        {passed > 0 ? <span className="chip tone-green">✓ {passed}</span> : null}
        {failed > 0 ? <span className="chip tone-red">✕ {failed}</span> : null}
        {pending > 0 ? <span className="chip">{`${pending} pending`}</span> : null}
      </div>
      {ordered.map((r, i) => (
        <AssertionResultItem key={r.id ?? i} result={r} />
      ))}
    </div>
  );
}

export function reasoningPreview(reasoning: string): string {
  return `${reasoning.split("\n")[0].slice(0, 80)}...`;
}

export function StepExecutionDetails({ step }: { step: StepExecution }) {
  const results = step.assertion_results ?? [];
  const hasShot = !!step.screenshot_path;
  const hasAction = !!step.agent_action;
  if (!hasShot && !hasAction && !step.agent_reasoning && !results.length) return <p className="muted">No details available for this step</p>;
  return (
    <div className="stack">
      {hasShot || hasAction ? (
        <div className="grid-2">
          {hasShot ? <StepScreenshot screenshotPath={step.screenshot_path} bucket="screenshots" alt={`Step ${step.step_number} screenshot`} /> : null}
          {hasAction ? (
            <div className={`card${hasShot ? "" : " span-2"}`} data-testid="step-action">
              <strong>
                <span aria-hidden>➤</span> Action
              </strong>
              <MarkdownViewer content={step.agent_action ?? ""} />
            </div>
          ) : (
            <div />
          )}
        </div>
      ) : null}
      <AssertionResultList results={results} />
      {step.agent_reasoning ? <ReasoningRow reasoning={step.agent_reasoning} /> : null}
    </div>
  );
}

function ReasoningRow({ reasoning }: { reasoning: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="card" data-testid="step-reasoning">
      <button type="button" className="assertion-row" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        <Brain size={16} aria-hidden="true" /> <strong>Agent Reasoning</strong>
        {!open ? <span className="muted small truncate grow">{reasoningPreview(reasoning)}</span> : null}
      </button>
      {open ? (
        <div className="scroll-box" style={{ maxHeight: 250 }}>
          <MarkdownViewer content={reasoning} />
        </div>
      ) : null}
    </div>
  );
}

export function StepDetailPanel({ step }: { step: StepExecution | undefined }) {
  if (!step) {
    return (
      <div className="detail-panel empty center">
        <span aria-hidden>➤</span>
        <p>Select a step to view details</p>
        <p className="muted small">Click on any step in the list</p>
      </div>
    );
  }
  const meta = stepMeta(step.status);
  const duration = formatExecutionDuration(step.duration_ms);
  const results = step.assertion_results ?? [];
  const passed = results.filter((r) => r.status === "passed").length;
  const failed = results.filter((r) => isBad(r.status)).length;
  const hasBody = !!step.screenshot_path || !!step.agent_action || !!step.agent_reasoning || results.length > 0;
  return (
    <div className={`detail-panel accent-${meta.tone}`} data-testid="step-detail">
      <div className="row wrap">
        <StepExecutionIndicator status={step.status} durationMs={step.duration_ms} size="sm" />
        <strong data-testid="step-detail-title">{`Step ${step.step_number}`}</strong>
        {duration !== "--" ? <span className="chip">◷ {duration}</span> : null}
        {results.length && passed > 0 ? <span className="chip tone-green">{`${passed} passed`}</span> : null}
        {results.length && failed > 0 ? <span className="chip tone-red">{`${failed} failed`}</span> : null}
      </div>
      {step.page_url ? (
        <div className="mono small">
          <Globe size={12} aria-hidden="true" /> {step.page_url}
        </div>
      ) : null}
      {step.error_message ? <div className="notice error clamp-3">⚠ {step.error_message}</div> : null}
      <div className="scroll-box grow">{hasBody ? <StepExecutionDetails step={step} /> : <p className="muted">No additional details available</p>}</div>
    </div>
  );
}
