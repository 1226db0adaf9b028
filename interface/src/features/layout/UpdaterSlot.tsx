import { env } from "@/config/env";
import { AppUpdater, AppUpdaterBoundary } from "@/features/updater";

/** The in-app updater runs unless the build turns it off. */
export const updaterEnabled = env.enableAutoUpdate !== "false";

/**
 * Mount point of the in-app updater inside the signed-in frame: it lives as long as
 * the frame, so its hourly check keeps running while the pages change. The updater's
 * dialog renders here, wrapped in its error boundary.
 */
export function UpdaterSlot() {
  if (!updaterEnabled) return null;
  return (
    <AppUpdaterBoundary>
      <AppUpdater />
    </AppUpdaterBoundary>
  );
}
