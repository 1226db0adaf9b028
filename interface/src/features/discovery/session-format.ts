import { formatDistanceToNow } from "date-fns";

export const TERMINAL_STATUSES = ["completed", "failed", "stopped", "cancelled"] as const;
export const isTerminalStatus = (status: unknown) => (TERMINAL_STATUSES as readonly unknown[]).includes(status);

/** Whole minutes between start and completion, halves rounded up; null without both times. */
export function durationMinutes(startedAt: unknown, completedAt: unknown): number | null {
  if (typeof startedAt !== "string" || typeof completedAt !== "string" || !completedAt) return null;
  const ms = new Date(completedAt).getTime() - new Date(startedAt).getTime();
  if (!Number.isFinite(ms)) return null;
  return Math.floor(ms / 60_000 + 0.5);
}

export function sinceText(at: unknown): string {
  if (typeof at !== "string" || !at) return "";
  const d = new Date(at);
  return Number.isFinite(d.getTime()) ? formatDistanceToNow(d, { addSuffix: true }) : "";
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** "Showing 11-20 of 23 sessions" for page 1 (zero-based) of 10-session pages. */
export function pagingText(page: number, total: number, pageSize = 10): string {
  return `Showing ${page * pageSize + 1}-${Math.min((page + 1) * pageSize, total)} of ${total} sessions`;
}

export const totalPages = (total: number, pageSize = 10) => Math.ceil(total / pageSize);

/** A context type for display: the first "_" as a blank, each word capitalised. */
export const contextTypeLabel = (type: unknown) =>
  String(type ?? "")
    .replace("_", " ")
    .replace(/\b\w/g, (c) => c.toUpperCase());

export const str = (v: unknown) => (typeof v === "string" ? v : "");
export const num = (v: unknown) => (typeof v === "number" ? v : 0);
/** A failure's message for a toast's description. */
export const errorText = (e: unknown) => (e instanceof Error && e.message ? e.message : "Please try again.");
