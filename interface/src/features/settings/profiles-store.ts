import { create } from "zustand";
import { AnalyticsEvents, trackEvent } from "@/lib/analytics";
import { invoke } from "@/lib/shell";

/** A persistent browser profile as the native side lists it. */
export interface BrowserProfile {
  id: string;
  name: string;
  description?: string | null;
  created_at: number;
  last_used?: number | null;
}

interface BrowserProfilesState {
  profiles: BrowserProfile[];
  isLoading: boolean;
  error: string | null;
  loadProfiles(): Promise<void>;
  createProfile(name: string, description?: string | null): Promise<BrowserProfile>;
  deleteProfile(id: string): Promise<void>;
  launchProfileBrowser(id: string): Promise<void>;
  refreshProfiles(): Promise<void>;
}

/** Native failures arrive as plain texts; only a real error's message is shown. */
export const failureMessage = (e: unknown, fallback: string): string => (e instanceof Error && e.message ? e.message : fallback);

export const useBrowserProfiles = create<BrowserProfilesState>()((set, get) => ({
  profiles: [],
  isLoading: false,
  error: null,

  loadProfiles: async () => {
    set({ isLoading: true, error: null });
    try {
      const profiles = await invoke<BrowserProfile[]>("list_browser_profiles");
      set({ profiles: Array.isArray(profiles) ? profiles : [] });
    } catch (e) {
      set({ error: failureMessage(e, "Failed to load profiles") });
      throw e;
    } finally {
      set({ isLoading: false });
    }
  },

  createProfile: async (name, description) => {
    set({ error: null });
    try {
      const profile = await invoke<BrowserProfile>("create_browser_profile", { name, description: description || null });
      set((s) => ({ profiles: [profile, ...s.profiles.filter((p) => p.id !== profile.id)] }));
      trackEvent(AnalyticsEvents.BROWSER_PROFILE_CREATED, { has_description: !!description });
      return profile;
    } catch (e) {
      set({ error: failureMessage(e, "Failed to create profile") });
      throw e;
    }
  },

  deleteProfile: async (id) => {
    set({ error: null });
    try {
      await invoke("delete_browser_profile", { profileId: id });
      set((s) => ({ profiles: s.profiles.filter((p) => p.id !== id) }));
      trackEvent(AnalyticsEvents.BROWSER_PROFILE_DELETED);
    } catch (e) {
      set({ error: failureMessage(e, "Failed to delete profile") });
      throw e;
    }
  },

  launchProfileBrowser: async (id) => {
    set({ error: null });
    try {
      await invoke("launch_profile_browser", { profileId: id });
    } catch (e) {
      set({ error: failureMessage(e, "Failed to launch browser") });
      throw e;
    }
    await get().refreshProfiles();
  },

  refreshProfiles: async () => {
    try {
      const profiles = await invoke<BrowserProfile[]>("list_browser_profiles");
      set({ profiles: Array.isArray(profiles) ? profiles : [] });
    } catch (e) {
      console.error("Failed to refresh profiles:", e);
      throw e;
    }
  },
}));
