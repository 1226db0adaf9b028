// Thin client over the hosted product-analytics service. Nothing here throws;
// failures are logged and the call returns.
import type { PostHog } from "posthog-js";
import { env } from "@/config/env";
import { isDesktopShell } from "@/lib/shell";

export const AnalyticsEvents = {
  TEST_CREATED: "test_created",
  TEST_STARTED: "test_started",
  TEST_COMPLETED: "test_completed",
  TEST_FAILED: "test_failed",
  TEST_CANCELLED: "test_cancelled",
  REPORT_GENERATED: "report_generated",
  REPORT_DOWNLOADED: "report_downloaded",
  REPORT_SHARED: "report_shared",
  SETTINGS_CHANGED: "settings_changed",
  THEME_CHANGED: "theme_changed",
  BROWSER_PROFILE_CREATED: "browser_profile_created",
  BROWSER_PROFILE_DELETED: "browser_profile_deleted",
  BROWSER_PROFILE_SELECTED: "browser_profile_selected",
  BULK_ACTION_USED: "bulk_action_used",
  USER_SIGNED_IN: "user_signed_in",
  USER_SIGNED_OUT: "user_signed_out",
  ERROR_OCCURRED: "error_occurred",
  FEATURE_USED: "feature_used",
} as const;

export const ANALYTICS_SERVICE_NAME = "PostHog";

let client: PostHog | null = null;
let initialised = false;
let loading = false;
// The user's latest choice while the client loads: the finished load applies it, so an
// opt-out made meanwhile is never undone by the load's own opt-in.
let wantCapturing = false;
// Likewise for session recording: a start asked for while the client loads (the consent
// dialog turns analytics and replay on in one go) is carried out once it has loaded.
let wantReplay = false;

function capturing(): boolean {
  try {
    return initialised && client !== null && !client.has_opted_out_capturing();
  } catch {
    return false;
  }
}

export function initAnalytics(optedIn = false): void {
  if (initialised || loading) return;
  if (!isDesktopShell()) {
    console.debug("[analytics] Not in the desktop shell; analytics stays off");
    return;
  }
  if (!env.analyticsKey) {
    console.debug("[analytics] No project key configured; analytics stays off");
    return;
  }
  // The client is loaded only when it is used, so builds without a key carry none of it.
  loading = true;
  wantCapturing = optedIn;
  import("posthog-js")
    .then(({ default: posthog }) => {
      posthog.init(env.analyticsKey, {
        api_host: env.analyticsHost || undefined,
        persistence: "localStorage",
        autocapture: false,
        capture_pageview: false,
        capture_pageleave: false,
        disable_session_recording: true,
        session_recording: { maskAllInputs: true, maskTextSelector: "*" },
        mask_all_text: true,
        mask_all_element_attributes: true,
        opt_out_capturing_by_default: !wantCapturing,
        loaded: (ph) => {
          ph.register({ app_version: "0.3.30", platform: "desktop" });
        },
      });
      client = posthog;
      initialised = true;
      loading = false;
      if (wantCapturing) posthog.opt_in_capturing();
      else posthog.opt_out_capturing();
      if (wantReplay) {
        wantReplay = false;
        enableSessionReplay();
      }
    })
    .catch((e) => console.error("[analytics] Failed to initialise:", e))
    .finally(() => {
      loading = false;
    });
}

export function enableAnalytics(): void {
  try {
    wantCapturing = true;
    if (initialised && client) client.opt_in_capturing();
    else initAnalytics(true);
  } catch (e) {
    console.error("[analytics] Failed to enable:", e);
  }
}

export function disableAnalytics(): void {
  try {
    wantCapturing = false;
    client?.opt_out_capturing();
  } catch (e) {
    console.error("[analytics] Failed to disable:", e);
  }
}

export function identifyUser(userId: string, properties?: Record<string, unknown>): void {
  if (!capturing()) return;
  try {
    client!.identify(userId, properties);
  } catch (e) {
    console.error("[analytics] Failed to identify user:", e);
  }
}

export function resetUser(): void {
  if (!capturing()) return;
  try {
    client!.reset();
  } catch (e) {
    console.error("[analytics] Failed to reset user:", e);
  }
}

export function trackEvent(name: string, properties?: Record<string, unknown>): void {
  if (!capturing()) return;
  try {
    client!.capture(name, properties);
  } catch (e) {
    console.error("[analytics] Failed to track event:", e);
  }
}

export function enableSessionReplay(): void {
  if (loading) {
    wantReplay = true;
    return;
  }
  if (!capturing()) return;
  try {
    client!.startSessionRecording();
  } catch (e) {
    console.error("[analytics] Failed to start session replay:", e);
  }
}

export function disableSessionReplay(): void {
  wantReplay = false;
  if (!capturing()) return;
  try {
    client!.stopSessionRecording();
  } catch (e) {
    console.error("[analytics] Failed to stop session replay:", e);
  }
}
