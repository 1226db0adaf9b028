// Read-only views of a step: its parameters and its assertions.
import { useState } from "react";
import { Badge } from "@/components/ui/badge";
import type { StepRecord } from "../step-model";
import { getAssertionOption, titleWords } from "../vocabulary";

type Pair = [key: string, value: unknown];

const isSet = (v: unknown) => v !== undefined && v !== null && v !== "";
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The step's set parameters, in display order. */
export function collectParameters(step: StepRecord): Pair[] {
  const out: Pair[] = [];
  const add = (key: string, value: unknown, when: boolean) => {
    if (when) out.push([key, value]);
  };
  add("url", step.action_url, isSet(step.action_url));
  add("new_tab", true, step.action_new_tab === true);
  add("wait_for_navigation", true, step.action_wait_for_navigation === true);
  add("text", step.action_text, isSet(step.action_text));
  add("clear_first", true, step.action_clear === true);
  if (typeof step.action_down === "boolean") out.push(["direction", step.action_down ? "Down" : "Up"]);
  add("pages", step.action_pages, isNum(step.action_pages) && step.action_pages > 0);
  add("keys", step.action_keys, isSet(step.action_keys));
  add("wait_for_element", true, step.action_element_appears === true);
  add("duration", `${String(step.action_duration)}s`, isNum(step.action_duration) && step.action_duration > 0);
  add("condition", step.action_condition, isSet(step.action_condition));
  add("timeout", `${String(step.action_timeout)}ms`, isSet(step.action_timeout));
  add("query", step.action_query, isSet(step.action_query));
  add("extract_links", true, step.action_extract_links === true);
  add("start_from_char", step.action_start_from_char, isSet(step.action_start_from_char));
  add("engine", step.action_engine, isSet(step.action_engine));
  add("instruction", step.action_instruction, isSet(step.action_instruction));
  return out;
}

const ELEMENT_ONLY = new Set(["click", "double_click", "right_click", "hover", "submit_form", "go_back", "switch_tab", "close_tab", "done"]);
const PROMINENT = ["url", "text", "instruction", "query", "condition", "keys"];
const PROMINENT_TITLES: Record<string, string> = { url: "URL", instruction: "Instruction", query: "Query", condition: "Condition", keys: "Keys" };

/** A text cut at `limit` characters with an "Expand"/"Collapse" toggle. */
export function ClippedText({ value, limit }: { value: string; limit: number }) {
  const [open, setOpen] = useState(false);
  if (value.length <= limit) return <span>{value}</span>;
  return (
    <span>
      {open ? value : `${value.slice(0, limit)}...`}{" "}
      <button type="button" className="link small" onClick={() => setOpen(!open)}>
        {open ? "Collapse" : "Expand"}
      </button>
    </span>
  );
}

export function StepParameterSummary({ step }: { step: StepRecord }) {
  const pairs = collectParameters(step);
  const type = typeof step.action_type === "string" ? step.action_type : "";
  if (!pairs.length) {
    return (
      <p className="muted small">
        {ELEMENT_ONLY.has(type) ? "This action uses element targeting only." : "Click Edit to add parameters like URL, text input, or timeout values."}
      </p>
    );
  }
  const rest = pairs.filter(([k]) => !PROMINENT.includes(k));
  return (
    <div className="param-summary stack">
      {PROMINENT.map((key) => {
        const pair = pairs.find(([k]) => k === key);
        if (!pair) return null;
        const title = key === "text" ? (type === "select_option" ? "Selected Option" : "Text Input") : PROMINENT_TITLES[key];
        return (
          <div key={key} className="param-block">
            <div className="muted small">{title}</div>
            <div className="param-value">{key === "text" ? `"${String(pair[1])}"` : String(pair[1])}</div>
          </div>
        );
      })}
      {rest.length ? (
        <dl className="param-list">
          {rest.map(([k, v]) => (
            <div key={k} className="row">
              <dt>{titleWords(k)}</dt>
              <dd>
                {typeof v === "boolean" ? (
                  <Badge variant="outline">{v ? "True" : "False"}</Badge>
                ) : v === undefined || v === null ? (
                  "—"
                ) : (
                  <ClippedText value={String(v)} limit={80} />
                )}
              </dd>
            </div>
          ))}
        </dl>
      ) : null}
    </div>
  );
}

/** The badge text of an assertion type: its words, each capitalised ("Custom" when missing). */
export function assertionBadgeText(type: unknown): string {
  return typeof type === "string" && type !== "" ? titleWords(type) : "Custom";
}

export function StepAssertionList({ assertions }: { assertions: unknown }) {
  const list = Array.isArray(assertions) ? assertions : [];
  if (!list.length) return <p className="muted small">Click Edit to add assertions that verify this step succeeded.</p>;
  return (
    <ul className="assertion-list">
      {list.map((raw, i) => {
        const a = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
        const type = typeof a.assertion_type === "string" ? a.assertion_type : "";
        const option = getAssertionOption(type);
        return (
          <li key={i} className="row">
            <span className={`badge badge-outline ${option ? option.badgeClass : "tone-muted"}`}>{assertionBadgeText(a.assertion_type)}</span>
            <span>{typeof a.description === "string" && a.description ? a.description : "Assertion"}</span>
          </li>
        );
      })}
    </ul>
  );
}
