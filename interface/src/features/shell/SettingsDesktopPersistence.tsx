import { useEffect } from "react";
import { loadShellStore } from "@/lib/shell";
import { desktopSettingsOf, pickDesktopSettings, useSettingsStore } from "@/stores/settings";

/** Mirrors the settings into the store file "settings.json" inside the desktop shell. */
export function SettingsDesktopPersistence() {
  useEffect(() => {
    let unsubscribe: (() => void) | null = null;
    let cancelled = false;
    void (async () => {
      const store = await loadShellStore("settings.json");
      if (!store || cancelled) return;
      try {
        const stored = await store.get("settings");
        const picked = pickDesktopSettings(stored);
        if (Object.keys(picked).length) useSettingsStore.getState().update(picked);
      } catch (e) {
        console.warn("[SettingsDesktopPersistence] read failed", e);
      }
      if (cancelled) return;
      unsubscribe = useSettingsStore.subscribe((s) => {
        void (async () => {
          try {
            await store.set("settings", desktopSettingsOf(s));
            await store.save();
          } catch (e) {
            console.warn("[SettingsDesktopPersistence] write failed", e);
          }
        })();
      });
    })();
    return () => {
      cancelled = true;
      unsubscribe?.();
    };
  }, []);
  return null;
}
