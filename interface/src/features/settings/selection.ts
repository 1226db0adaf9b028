// The profile a form last chose, kept by the native side in memory: a test launch
// without a profile of its own runs in it.
import { invoke, isDesktopShell } from "@/lib/shell";

/** The remembered profile id, or null (outside the shell, none chosen, or a failure). */
export async function loadSelectedBrowserProfile(): Promise<string | null> {
  if (!isDesktopShell()) return null;
  try {
    const id = await invoke<string | null>("get_selected_browser_profile");
    return typeof id === "string" && id ? id : null;
  } catch (e) {
    console.warn("Failed to load last browser profile:", e);
    return null;
  }
}

/** Remembers the chosen profile (null: a fresh temporary profile); a failure is only logged. */
export async function storeSelectedBrowserProfile(profileId: string | null): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await invoke("set_selected_browser_profile", { profileId });
  } catch (e) {
    console.warn("Failed to persist browser profile selection:", e);
  }
}
