import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export type ThemeChoice = "system" | "light" | "dark";

export interface Settings {
  theme: ThemeChoice;
  notificationsOS: boolean;
  shareTelemetry: boolean;
  defaultTestDepth: number;
  selectedProjectId: string | null;
}

export const DEFAULT_SETTINGS: Settings = {
  theme: "system",
  notificationsOS: true,
  shareTelemetry: true,
  defaultTestDepth: 2,
  selectedProjectId: null,
};

interface SettingsStore extends Settings {
  update(partial: Partial<Settings>): void;
  setSelectedProjectId(id: string | null): void;
  reset(): void;
}

export const useSettingsStore = create<SettingsStore>()(
  persist(
    (set) => ({
      ...DEFAULT_SETTINGS,
      update: (partial) => set(partial),
      setSelectedProjectId: (id) => set({ selectedProjectId: id }),
      reset: () => set({ ...DEFAULT_SETTINGS }),
    }),
    {
      name: "settings-store",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({
        theme: s.theme,
        notificationsOS: s.notificationsOS,
        shareTelemetry: s.shareTelemetry,
        defaultTestDepth: s.defaultTestDepth,
        selectedProjectId: s.selectedProjectId,
      }),
    },
  ),
);

/** The part of the settings kept in the store file "settings.json". */
export type DesktopSettings = Pick<Settings, "theme" | "notificationsOS" | "defaultTestDepth" | "shareTelemetry">;

export function desktopSettingsOf(s: Settings): DesktopSettings {
  return {
    theme: s.theme,
    notificationsOS: s.notificationsOS,
    defaultTestDepth: s.defaultTestDepth,
    shareTelemetry: s.shareTelemetry,
  };
}

/** The fields of a stored "settings" value that may be copied into the store. */
export function pickDesktopSettings(value: unknown): Partial<DesktopSettings> {
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const v = value as Record<string, unknown>;
  const out: Partial<DesktopSettings> = {};
  if (v.theme === "system" || v.theme === "light" || v.theme === "dark") out.theme = v.theme;
  if (typeof v.notificationsOS === "boolean") out.notificationsOS = v.notificationsOS;
  if (typeof v.defaultTestDepth === "number" && Number.isFinite(v.defaultTestDepth)) out.defaultTestDepth = v.defaultTestDepth;
  if (typeof v.shareTelemetry === "boolean") out.shareTelemetry = v.shareTelemetry;
  return out;
}
