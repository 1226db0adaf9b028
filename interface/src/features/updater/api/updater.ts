// The updater and process plug-ins as the updater dialog uses them.
import { invoke, listen } from "@/lib/shell";

/** What `plugin:updater|check` offers: a release newer than the running one. */
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date?: string | null;
  /** Release notes (plain text). */
  body?: string | null;
}

/** Progress of `plugin:updater|download_and_install`, as "updater:progress" events. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const UPDATER_PROGRESS_EVENT = "updater:progress";

/** The newer release, or null when there is none; rejects when the check failed. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  return (await invoke<UpdateInfo | null>("plugin:updater|check")) ?? null;
}

/** Downloads, verifies and installs the release the last check found. */
export async function downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void> {
  const unlisten = await listen<DownloadEvent>(UPDATER_PROGRESS_EVENT, (e) => onEvent(e.payload));
  try {
    await invoke("plugin:updater|download_and_install");
  } finally {
    unlisten();
  }
}

/** Restarts the application (into the installed update). */
export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart");
}

/** Shows the application in the file manager, so that it can be moved. */
export async function revealAppInFinder(): Promise<void> {
  await invoke("reveal_app_in_finder");
}
