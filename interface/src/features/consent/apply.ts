import { toast } from "sonner";
import { checkNotificationPermission, requestNotificationPermission, sendNotification } from "@/lib/notifications";
import { useAnalytics } from "@/stores/analytics";
import { useSettingsStore } from "@/stores/settings";
import type { ConsentItemId } from "./items";

/** Applies the consent choices in order; throws when a step fails. */
export async function applyConsent(choices: Record<ConsentItemId, boolean>): Promise<void> {
  const settings = useSettingsStore.getState();
  if (choices.notifications) {
    try {
      const current = await checkNotificationPermission();
      if (current === "granted") settings.update({ notificationsOS: true });
      else {
        const answer = await requestNotificationPermission();
        if (answer === "granted") {
          settings.update({ notificationsOS: true });
          await sendNotification("Notifications Enabled", "You'll receive updates about your QA tests");
        } else {
          settings.update({ notificationsOS: false });
          toast.error("Notification permission denied");
        }
      }
    } catch (e) {
      console.error("Failed to request notification permission:", e);
      settings.update({ notificationsOS: false });
    }
  } else {
    settings.update({ notificationsOS: false });
  }
  settings.update({ shareTelemetry: choices.telemetry });
  const analytics = useAnalytics.getState();
  analytics.setAnalyticsEnabled(choices.analytics);
  useAnalytics.getState().setSessionReplayEnabled(choices.sessionReplay && choices.analytics);
  useAnalytics.getState().markConsentDialogSeen();
}
