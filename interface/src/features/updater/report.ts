// The updater's texts: error classification, the copyable report and the log records.
import type { DownloadEvent } from "./api/updater";

/** The application's bundle identifier (its log directory is named after it). */
export const BUNDLE_IDENTIFIER = "ai.korvane.desktop";

export const CHECK_INTERVAL_MS = 3_600_000;

export const NOT_IN_APPLICATIONS = "Update failed because the app is not in the Applications folder";

export const RESTART_FAILED =
  "Update installed successfully, but automatic restart failed. Please close and reopen the app to apply the update.";

/** An install that failed because the application cannot replace itself where it lies. */
export function needsMoveToApplications(message: string): boolean {
  return message.includes("os error 30") || message.includes("Read-only file system") || message.toLowerCase().includes("permission denied");
}

export function stackOf(e: unknown): string | undefined {
  return e instanceof Error && e.stack ? e.stack : undefined;
}

function json(e: unknown, indent?: number): string {
  try {
    return JSON.stringify(e, null, indent) ?? String(e);
  } catch {
    return String(e);
  }
}

/** Details of a failed check: the stack, else the error as JSON. */
export function checkDetails(e: unknown): string {
  return stackOf(e) ?? json(e);
}

/** Details of a failed install: the stack, else the error as indented JSON. */
export function installDetails(e: unknown): string {
  return stackOf(e) ?? json(e, 2);
}

/** The log record of a failed install. */
export function installFailureRecord(e: unknown, version: string | undefined, percentage: number, message: string): string {
  const stack = stackOf(e);
  return [
    "UPDATE INSTALL FAILED",
    `Version: ${version ?? ""}`,
    `Progress: ${percentage}%`,
    `Error: ${message}`,
    stack ? `Stack: ${stack}` : `Details: ${json(e)}`,
  ].join("\n");
}

/** The report that "Copy Error Details" puts on the clipboard. */
export function errorReport(error: string | null, version: string | undefined, details: string | null, now: Date): string {
  return `
Update Error Report
===================
Error: ${error || "Unknown error"}

Update Version: ${version || "Unknown"}
Timestamp: ${now.toISOString()}

Detailed Error:
${details || "No additional details available"}

Note: Full error logs are saved in the application logs directory.
On macOS: ~/Library/Logs/${BUNDLE_IDENTIFIER}/
`.trim();
}

/** Download progress: the total from "Started", the share downloaded as a whole percentage. */
export interface Progress {
  total: number;
  downloaded: number;
  percentage: number;
}

export const NO_PROGRESS: Progress = { total: 0, downloaded: 0, percentage: 0 };

export function advance(p: Progress, e: DownloadEvent): Progress {
  switch (e.event) {
    case "Started":
      return { total: e.data?.contentLength ?? 0, downloaded: 0, percentage: 0 };
    case "Progress": {
      const downloaded = p.downloaded + (e.data?.chunkLength ?? 0);
      const percentage = p.total > 0 ? Math.min(100, Math.max(p.percentage, Math.round((downloaded / p.total) * 100))) : p.percentage;
      return { ...p, downloaded, percentage };
    }
    case "Finished":
      return { ...p, percentage: 100 };
    default:
      return p;
  }
}
