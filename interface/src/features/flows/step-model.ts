// A step as the form edits it, the checks made before saving, and the bodies
// sent to the cloud for a step.
import {
  ACTION_FIELDS,
  ELEMENT_FIELDS,
  ELEMENT_FIELD_INFO,
  REQUIRED_FIELD_LABELS,
  actionOptionOrCustom,
  getAssertionOption,
  requiresElement,
  type ActionField,
  type ActionValue,
  type ActionValues,
  type ElementField,
} from "./vocabulary";

export type StepRecord = Record<string, unknown>;

export interface AssertionValues {
  assertion_type: string;
  description: string;
  expected_value: string;
}

export interface StepFormValues {
  name: string;
  description: string;
  action_type: string;
  url: string;
  action: ActionValues;
  element_type: string;
  element_text: string;
  element_position: string;
  element_label: string;
  assertions: AssertionValues[];
}

const text = (v: unknown): string => (v === null || v === undefined ? "" : typeof v === "string" ? v : String(v));

export function defaultActionValues(type: string): ActionValues {
  return { ...actionOptionOrCustom(type).defaults };
}

export function newStepValues(): StepFormValues {
  return {
    name: "",
    description: "",
    action_type: "navigate",
    url: "",
    action: defaultActionValues("navigate"),
    element_type: "",
    element_text: "",
    element_position: "",
    element_label: "",
    assertions: [],
  };
}

const isActionValue = (v: unknown): v is ActionValue => typeof v === "string" || typeof v === "number" || typeof v === "boolean";

export function stepValues(step: StepRecord): StepFormValues {
  const type = text(step.action_type);
  const action = defaultActionValues(type);
  for (const field of ACTION_FIELDS) {
    const v = step[field];
    if (isActionValue(v)) action[field] = v;
  }
  const assertions = Array.isArray(step.assertions) ? step.assertions : [];
  return {
    name: text(step.name),
    description: text(step.description),
    action_type: type,
    url: text(step.url),
    action,
    element_type: text(step.element_type),
    element_text: text(step.element_text),
    element_position: text(step.element_position),
    element_label: text(step.element_label),
    assertions: assertions.map((a) => {
      const r = (a && typeof a === "object" ? a : {}) as Record<string, unknown>;
      return {
        assertion_type: r.assertion_type === null || r.assertion_type === undefined ? "custom" : text(r.assertion_type),
        description: text(r.description),
        expected_value: text(r.expected_value),
      };
    }),
  };
}

export type StepErrors = Record<string, string>;

const isBlank = (v: ActionValue | undefined) => v === undefined || (typeof v === "string" ? v.trim() === "" : false);
const isEmpty = (v: ActionValue | undefined) => v === undefined || v === "";

function checkNumber(v: ActionValue | undefined, min: number, max: number, step: number, integer: boolean): boolean {
  if (isEmpty(v)) return true;
  const n = typeof v === "number" ? v : Number(v);
  if (!Number.isFinite(n) || n < min || n > max) return false;
  if (integer && !Number.isInteger(n)) return false;
  return Number.isInteger(n / step);
}

function isAbsoluteUrl(value: string): boolean {
  try {
    new URL(value);
    return true;
  } catch {
    return false;
  }
}

/** The input limits of one relevant action field; a message, or null when it holds. */
function limitError(field: ActionField, v: ActionValue | undefined): string | null {
  switch (field) {
    case "action_url":
      return typeof v === "string" && v.trim() !== "" && !isAbsoluteUrl(v.trim()) ? "Please enter a valid URL" : null;
    case "action_timeout":
      return checkNumber(v, 1000, 60000, 1, true) ? null : "Timeout must be a whole number from 1000 to 60000";
    case "action_pages":
      return checkNumber(v, 0, Number.MAX_SAFE_INTEGER, 0.5, false) ? null : "Pages must be 0 or more, in steps of 0.5";
    case "action_duration":
      return checkNumber(v, 0, 60, 0.5, false) ? null : "Duration must be from 0 to 60 seconds, in steps of 0.5";
    case "action_start_from_char":
      return checkNumber(v, 0, Number.MAX_SAFE_INTEGER, 1, true) ? null : "Start position must be a whole number of 0 or more";
    case "action_condition":
      return typeof v === "string" && v.length > 500 ? "Condition must be 500 characters or less" : null;
    case "action_instruction":
      if (typeof v !== "string" || v.trim() === "") return null;
      return v.length < 5 || v.length > 1000 ? "Instruction must be 5 to 1000 characters" : null;
    default:
      return null;
  }
}

/**
 * Every check of the form, keyed by field ("assertions.0.description" for
 * assertions). Assertion types the form opened with stay acceptable even when
 * this version does not know them, so a newer type never blocks a save.
 */
export function validateStep(values: StepFormValues, keptAssertionTypes: readonly string[] = []): StepErrors {
  const errors: StepErrors = {};
  if (values.name === "") errors.name = "Step name is required";
  if (values.action_type === "") errors.action_type = "Action type is required";
  const option = actionOptionOrCustom(values.action_type);
  if (option.required && isBlank(values.action[option.required])) {
    errors[option.required] = `${REQUIRED_FIELD_LABELS[option.required]} is required`;
  }
  if (requiresElement(values.action_type)) {
    for (const field of ELEMENT_FIELDS) {
      if (values[field].trim() === "") errors[field] = `${ELEMENT_FIELD_INFO[field].label} is required`;
    }
  }
  for (const field of option.fields) {
    if (errors[field]) continue;
    const message = limitError(field, values.action[field]);
    if (message) errors[field] = message;
  }
  values.assertions.forEach((a, i) => {
    if (!getAssertionOption(a.assertion_type) && !keptAssertionTypes.includes(a.assertion_type)) {
      errors[`assertions.${i}.assertion_type`] = "Select a valid assertion type";
    }
    if (a.description === "") errors[`assertions.${i}.description`] = "Description is required";
    if (a.expected_value === "") errors[`assertions.${i}.expected_value`] = "Expected value is required";
  });
  return errors;
}

const presentText = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

/** Body of a create or update request built from the form. */
export function buildStepBody(values: StepFormValues, editing: StepRecord | undefined, stepNumber: number): StepRecord {
  const body: StepRecord = {
    step_number: stepNumber,
    name: values.name,
    action_type: values.action_type,
    description: values.description,
    url: values.url,
  };
  if (presentText(editing?.visual_reference_id)) body.visual_reference_id = editing.visual_reference_id;
  const relevant = new Set<ActionField>(actionOptionOrCustom(values.action_type).fields);
  for (const field of ACTION_FIELDS) {
    if (!relevant.has(field)) {
      body[field] = null;
      continue;
    }
    const v = values.action[field];
    if (v !== undefined && v !== "") body[field] = v;
  }
  for (const field of ELEMENT_FIELDS) body[field] = values[field] ?? "";
  body.assertions = values.assertions.map((a) => ({
    assertion_type: a.assertion_type,
    description: a.description,
    expected_value: a.expected_value,
  }));
  body.on_failure = typeof editing?.on_failure === "string" && editing.on_failure !== "" ? editing.on_failure : "stop";
  body.screenshot_on_failure = typeof editing?.screenshot_on_failure === "boolean" ? editing.screenshot_on_failure : true;
  return body;
}

const RECORD_KEYS = [
  "step_number",
  "name",
  "action_type",
  ...ELEMENT_FIELDS,
  ...ACTION_FIELDS,
  "assertions",
  "description",
  "fallback_description",
  "semantic_description",
  "url",
  "visual_reference_id",
  "extract_data",
  "on_failure",
  "screenshot_on_failure",
] as const;

/** The whole step rebuilt from its loaded record with one field replaced (saving a field from its card). */
export function stepFieldBody(step: StepRecord, field: string, value: unknown): StepRecord {
  const body: StepRecord = {};
  for (const key of RECORD_KEYS) {
    let v = step[key];
    if (v === undefined || v === null) {
      if ((ELEMENT_FIELDS as readonly string[]).includes(key)) v = "";
      else if (key === "assertions") v = [];
      else continue;
    }
    body[key] = v;
  }
  body[field] = value;
  return body;
}

export const elementFieldCount = (step: StepRecord) =>
  ELEMENT_FIELDS.filter((f: ElementField) => typeof step[f] === "string" && (step[f] as string) !== "").length;
