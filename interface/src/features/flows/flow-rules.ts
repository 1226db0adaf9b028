// Checks and display rules of the flow's own settings.

export type Validator = (value: string) => string | null;

export const lengthRule =
  (max: number, tooLong: string, required?: string): Validator =>
  (value) => {
    if (required && value.trim() === "") return required;
    return value.length > max ? tooLong : null;
  };

export const flowNameRule = lengthRule(200, "Flow name must be 200 characters or less", "Flow name is required");
export const flowDescriptionRule = lengthRule(2000, "Description must be 2000 characters or less");
export const customInstructionsRule = lengthRule(3000, "Custom instructions must be 3000 characters or less");
export const stepNameRule = lengthRule(200, "Step name must be 200 characters or less", "Step name is required");
export const stepDescriptionRule = lengthRule(1000, "Description must be 1000 characters or less");

export const URL_MESSAGE = "Please enter a valid URL starting with http:// or https://";

export const httpUrlRule: Validator = (value) => {
  const v = value.trim();
  if (v === "") return null;
  try {
    const url = new URL(v);
    return url.protocol === "http:" || url.protocol === "https:" ? null : URL_MESSAGE;
  } catch {
    return URL_MESSAGE;
  }
};

/** The tags of a text: split at commas, trimmed, empty parts dropped. */
export const tagsOf = (value: string) =>
  value
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");

export const tagsRule: Validator = (value) => {
  if (value.trim() === "") return null;
  const tags = tagsOf(value);
  if (tags.length > 20) return "Cannot have more than 20 tags";
  for (const tag of tags) {
    if (tag.length > 50) return "Each tag must be 50 characters or less";
    if (!/^[\p{L}\p{N}_-]+$/u.test(tag)) return "Tags must contain only letters, numbers, hyphens, and underscores";
  }
  return null;
};

/** Base-10 integer at the start of a text (blanks and one sign allowed first); NaN when none. */
export function leadingInteger(value: string): number {
  const m = /^\s*([+-]?\d+)/.exec(value);
  return m ? Number.parseInt(m[1], 10) : Number.NaN;
}

/** An integer (read as `leadingInteger` does) within [min, max]. */
const integerRule =
  (invalid: string, min: number, tooLow: string, max: number, tooHigh: string): Validator =>
  (value) => {
    const n = leadingInteger(value);
    if (Number.isNaN(n)) return invalid;
    if (n < min) return tooLow;
    return n > max ? tooHigh : null;
  };

export const timeoutRule = integerRule(
  "Timeout must be a valid number",
  1000,
  "Timeout must be at least 1 second (1000ms)",
  600000,
  "Timeout cannot exceed 10 minutes (600000ms)",
);
export const retriesRule = integerRule("Max retries must be a valid number", 0, "Max retries cannot be negative", 5, "Max retries cannot exceed 5");

/** "—" when absent or 0; seconds below a minute; "1m 30s" / "2m" above. */
export function formatTimeout(ms: unknown): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms === 0) return "—";
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r ? `${m}m ${r}s` : `${m}m`;
}

export const MAX_FUZZING_DEPTH = 5;

/** Number of the flow's ancestors found in the map, at most the limit. */
export function calculateFlowDepth(
  flow: Record<string, unknown>,
  byId: Map<string, Record<string, unknown>>,
  limit = 10,
): number {
  let count = 0;
  let parent = typeof flow.parent_flow_id === "string" ? flow.parent_flow_id : null;
  while (parent && count < limit) {
    const entry = byId.get(parent);
    if (!entry) break;
    count += 1;
    parent = typeof entry.parent_flow_id === "string" ? entry.parent_flow_id : null;
  }
  return count;
}

export const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export const errorMessage = (e: unknown): string | undefined =>
  e instanceof Error && e.message ? e.message : typeof e === "string" && e ? e : undefined;
