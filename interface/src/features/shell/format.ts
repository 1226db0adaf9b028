const UNITS = ["Bytes", "KB", "MB", "GB"];

/** Download sizes: 1,536 → "1.5 KB", 0 → "0 Bytes". */
export function formatBytes(bytes: number): string {
  if (!bytes) return "0 Bytes";
  const i = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = Math.round((bytes / Math.pow(1024, i)) * 100) / 100;
  return `${value} ${UNITS[i]}`;
}

/** Remaining time: 59.6 → "60s", 61 → "1m 1s". */
export function formatEta(seconds: number): string {
  if (seconds < 60) return `${Math.round(seconds)}s`;
  return `${Math.floor(seconds / 60)}m ${Math.round(seconds % 60)}s`;
}
