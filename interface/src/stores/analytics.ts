import { create } from "zustand";
import {
  disableAnalytics,
  disableSessionReplay,
  enableAnalytics,
  enableSessionReplay,
  initAnalytics,
} from "@/lib/analytics";

const KEY = "analytics-preferences";

interface AnalyticsPreferences {
  analyticsEnabled: boolean;
  sessionReplayEnabled: boolean;
  hasSeenConsentDialog: boolean;
}

interface AnalyticsStore extends AnalyticsPreferences {
  setAnalyticsEnabled(on: boolean): void;
  setSessionReplayEnabled(on: boolean): void;
  markConsentDialogSeen(): void;
}

const DEFAULTS: AnalyticsPreferences = { analyticsEnabled: true, sessionReplayEnabled: true, hasSeenConsentDialog: false };

function loadPreferences(): AnalyticsPreferences {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(KEY);
  } catch (e) {
    console.error("[AnalyticsStore] Failed to load preferences:", e);
    return DEFAULTS;
  }
  if (raw === null) {
    initAnalytics(true);
    return DEFAULTS;
  }
  try {
    const stored = JSON.parse(raw) as Partial<AnalyticsPreferences>;
    const prefs: AnalyticsPreferences = {
      analyticsEnabled: typeof stored.analyticsEnabled === "boolean" ? stored.analyticsEnabled : DEFAULTS.analyticsEnabled,
      sessionReplayEnabled:
        typeof stored.sessionReplayEnabled === "boolean" ? stored.sessionReplayEnabled : DEFAULTS.sessionReplayEnabled,
      hasSeenConsentDialog:
        typeof stored.hasSeenConsentDialog === "boolean" ? stored.hasSeenConsentDialog : DEFAULTS.hasSeenConsentDialog,
    };
    if (stored.analyticsEnabled === true) initAnalytics(true);
    return prefs;
  } catch (e) {
    console.error("[AnalyticsStore] Failed to load preferences:", e);
    return DEFAULTS;
  }
}

export const useAnalytics = create<AnalyticsStore>()((set, get) => ({
  ...loadPreferences(),
  setAnalyticsEnabled: (on) => {
    set({ analyticsEnabled: on });
    if (on) enableAnalytics();
    else {
      disableAnalytics();
      if (get().sessionReplayEnabled) get().setSessionReplayEnabled(false);
    }
  },
  setSessionReplayEnabled: (on) => {
    if (on && !get().analyticsEnabled) {
      console.warn("[AnalyticsStore] Cannot enable session replay without analytics enabled");
      return;
    }
    set({ sessionReplayEnabled: on });
    if (on) enableSessionReplay();
    else disableSessionReplay();
  },
  markConsentDialogSeen: () => set({ hasSeenConsentDialog: true }),
}));

useAnalytics.subscribe((s) => {
  try {
    localStorage.setItem(
      KEY,
      JSON.stringify({
        analyticsEnabled: s.analyticsEnabled,
        sessionReplayEnabled: s.sessionReplayEnabled,
        hasSeenConsentDialog: s.hasSeenConsentDialog,
      }),
    );
  } catch (e) {
    console.error("[AnalyticsStore] Failed to save preferences:", e);
  }
});
