import { useSettingsStore } from "@/stores/settings";
import { invoke, isDesktopShell } from "@/lib/shell";

export type NotificationPermissionState = "granted" | "denied" | "default";

export const isNotificationSupported = () => isDesktopShell();

export async function checkNotificationPermission(): Promise<"granted" | "default"> {
  if (!isNotificationSupported()) return "default";
  try {
    // The system's answer lives in the notification plug-in; the page's own
    // Notification object only knows a grant made through the web view itself.
    const web = typeof Notification !== "undefined" ? Notification.permission : "default";
    if (web === "granted") return "granted";
    const granted = await invoke<boolean>("plugin:notification|is_permission_granted", {});
    return granted ? "granted" : "default";
  } catch (e) {
    console.error("[notifications] Failed to check permission:", e);
    return "default";
  }
}

export async function requestNotificationPermission(): Promise<NotificationPermissionState> {
  if (!isNotificationSupported()) return "default";
  try {
    const answer = await invoke<string>("plugin:notification|request_permission", {});
    return answer === "granted" || answer === "denied" ? answer : "default";
  } catch (e) {
    console.error("[notifications] Failed to request permission:", e);
    return "denied";
  }
}

export async function sendNotification(title: string, body: string): Promise<boolean> {
  if (!isNotificationSupported()) {
    console.warn("[notifications] Not supported in this environment");
    return false;
  }
  if (!useSettingsStore.getState().notificationsOS) {
    console.info("[notifications] Disabled by user preference");
    return false;
  }
  const permission = await checkNotificationPermission();
  if (permission !== "granted") {
    console.warn("[notifications] Permission not granted:", permission);
    return false;
  }
  try {
    await invoke("plugin:notification|notify", { title, body });
    return true;
  } catch (e) {
    console.error("[notifications] Failed to send notification:", e);
    return false;
  }
}

export function reportNotificationText(title: string, status: string, format?: string | null): { title: string; body: string } {
  if (status === "completed") {
    return {
      title: "✅ Report Ready",
      body: format ? `${title} (${format.toUpperCase()}) is ready to download` : `${title} is ready to download`,
    };
  }
  if (status === "failed") return { title: "❌ Report Failed", body: `${title} generation failed` };
  return { title: "Report Update", body: title };
}

export function sendReportNotification(reportTitle: string, status: string, format?: string | null): Promise<boolean> {
  const n = reportNotificationText(reportTitle, status, format);
  return sendNotification(n.title, n.body);
}
