const plural = (n: number, unit: string) => `${n} ${unit}${n === 1 ? "" : "s"}`;

/** "3 mins ago", "1 hr ago", "2 days ago"; minutes are rounded first. */
export function ageText(time: Date, now: Date = new Date()): string {
  const m = Math.round(Math.abs(now.getTime() - time.getTime()) / 60_000);
  if (m < 1) return "just now";
  if (m < 60) return `${plural(m, "min")} ago`;
  if (m < 1_440) return `${plural(Math.round(m / 60), "hr")} ago`;
  return `${plural(Math.round(m / 1_440), "day")} ago`;
}

export function lastUpdateText(time: Date, now: Date = new Date()): string {
  const stamp = time.toLocaleString(undefined, {
    month: "short",
    day: "2-digit",
    hour: "numeric",
    minute: "2-digit",
    second: "2-digit",
  });
  return `${stamp} (${ageText(time, now)})`;
}

export { plural };
