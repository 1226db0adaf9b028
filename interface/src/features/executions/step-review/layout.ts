import type { StepExecution } from "@/lib/api/executions";

export const sortSteps = (steps: StepExecution[]) => [...steps].sort((a, b) => a.step_number - b.step_number);

/** The selected step: the user's choice while it exists, else the first failure, the live step, the first step. */
export function selectedStepId(sorted: StepExecution[], userChoice: string | null, currentStepNumber?: number): string | null {
  if (userChoice && sorted.some((s) => s.id === userChoice)) return userChoice;
  const failed = sorted.find((s) => s.status === "failed");
  if (failed) return failed.id;
  const live = currentStepNumber === undefined ? undefined : sorted.find((s) => s.step_number === currentStepNumber);
  return (live ?? sorted[0])?.id ?? null;
}

/** The index a list key moves the selection to, or null when the key does nothing. */
export function indexForKey(key: string, sorted: StepExecution[], index: number): number | null {
  const last = sorted.length - 1;
  const failedAt = sorted.map((s, i) => (s.status === "failed" ? i : -1)).filter((i) => i >= 0);
  switch (key) {
    case "ArrowUp":
      return Math.max(0, index - 1);
    case "ArrowDown":
      return Math.min(last, index + 1);
    case "Home":
      return 0;
    case "End":
      return last;
    case "f":
      return failedAt.length ? failedAt[0] : index;
    case "n": {
      const next = failedAt.find((i) => i > index);
      return next ?? index;
    }
    case "p": {
      const before = failedAt.filter((i) => i < index);
      return before.length ? before[before.length - 1] : index;
    }
    default:
      return null;
  }
}

export const INSPECTOR_KEYS = new Set(["ArrowUp", "ArrowDown", "Home", "End", "f", "n", "p"]);

/** Height of one minimap segment in per cent. */
export const segmentPercent = (count: number) => Math.max(2, Math.min(8, 100 / count));

/** The minimap's marker of the visible rows. */
export function visibleMarker(start: number, end: number, count: number) {
  return { top: (start / count) * 100, height: Math.max(((end - start + 1) / count) * 100, 5) };
}

export function scrollTarget(mode: "centre" | "nearest", rowTop: number, rowHeight: number, viewTop: number, viewHeight: number): number | null {
  if (mode === "centre") return rowTop - viewHeight / 2 + rowHeight / 2;
  if (rowTop < viewTop) return rowTop;
  if (rowTop + rowHeight > viewTop + viewHeight) return rowTop - viewHeight + rowHeight;
  return null;
}
