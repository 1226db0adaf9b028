import type { VisualContextRow } from "@/lib/records/story";

/** A row of the visual-context table, with the fields the context views read. */
export type VisualContext = VisualContextRow & {
  id?: string;
  screenshot_path?: string | null;
  screenshot_thumbnail?: string | null;
  semantic_description?: string | null;
  content_synopsis?: string | null;
  agent_description?: string | null;
  url_domain?: string | null;
  times_seen?: number | null;
  first_seen_at?: string | null;
  last_seen_at?: string | null;
  created_at?: string | null;
};

export const CONTEXT_BUCKET = "visual-contexts";

export const textOrNothing = (v: unknown): string | undefined => (typeof v === "string" && v ? v : undefined);

export function validDate(v: unknown): Date | null {
  if (typeof v !== "string" || !v) return null;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}
