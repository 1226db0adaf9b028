export const REFRESH_GATE_MS = 5_000;
export const REFRESH_MARGIN_MS = 300_000;

/** Whether a check at `now` should refresh a session expiring at `expiresAt` (Unix seconds). */
export function shouldRefresh(now: number, lastAttempt: number | null, expiresAt: number | undefined | null): boolean {
  if (lastAttempt !== null && now - lastAttempt < REFRESH_GATE_MS) return false;
  const expiry = expiresAt ? expiresAt * 1000 : 0;
  return now > expiry - REFRESH_MARGIN_MS;
}
