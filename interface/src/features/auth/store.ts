import { create } from "zustand";
import { backendClient, type BackendUser } from "@/lib/backend";
import { errorText, listen, openUrl } from "@/lib/shell";
import { resetAllStores } from "./reset";

export const OAUTH_REDIRECT = "korvane://oauth/callback";

export interface Profile {
  id: string;
  user_id: string;
  email: string | null;
  first_name: string | null;
  last_name: string | null;
  avatar_url: string | null;
  account_status: string | null;
  two_factor_enabled: boolean | null;
}

interface AuthState {
  user: BackendUser | null;
  profile: Profile | null;
  loading: boolean;
  /** Why the stored session could not be read at start (shown on the sign-in page), or null. */
  sessionError: string | null;
  signIn(email: string, password: string): Promise<{ error: { message: string } | null }>;
  signInWithOAuth(provider: "github"): Promise<void>;
  signOut(): Promise<void>;
  fetchProfile(userId: string): Promise<void>;
}

const PROFILE_COLUMNS = "id, user_id, email, first_name, last_name, avatar_url, account_status, two_factor_enabled";

/** Count of profile reads begun, and of sign-outs: a reply counts only if no other began after it. */
let profileRead = 0;

export const useAuth = create<AuthState>()((set, get) => ({
  user: null,
  profile: null,
  loading: true,
  sessionError: null,

  signIn: async (email, password) => {
    const { error } = await backendClient.auth.signInWithPassword({ email, password });
    return { error: error ? { message: error.message } : null };
  },

  signInWithOAuth: async (provider) => {
    const { data, error } = await backendClient.auth.signInWithOAuth({
      provider,
      options: { redirectTo: OAUTH_REDIRECT, skipBrowserRedirect: true },
    });
    if (error) throw error;
    if (!data?.url) throw new Error("No authentication URL received");
    await openUrl(data.url);
  },

  signOut: async () => {
    profileRead++;
    resetAllStores();
    await backendClient.auth.signOut();
    set({ user: null, profile: null });
  },

  fetchProfile: async (userId) => {
    // A reply counts only for the user still signed in and for the latest read: a slow reply
    // for the previous user, or one that comes after sign-out, is dropped.
    const read = ++profileRead;
    const current = () => read === profileRead && get().user?.id === userId;
    try {
      const { data, error } = await backendClient.from("profiles").select(PROFILE_COLUMNS).eq("user_id", userId).single();
      if (!current()) return;
      if (!data) {
        if (error?.message) console.warn("[AuthStore] Failed to fetch profile:", error);
        else console.warn("[AuthStore] No profile found for user (yet):", userId);
        set({ profile: null });
        return;
      }
      // The same profile read again keeps its object, so that what follows the profile
      // (every page loads again when it changes) does not run once per read.
      const profile = data as Profile;
      set((s) => (sameProfile(s.profile, profile) ? {} : { profile }));
    } catch (e) {
      if (!current()) return;
      console.error("[AuthStore] Unexpected error fetching profile:", e);
      set({ profile: null });
    }
  },
}));

function sameProfile(a: Profile | null, b: Profile): boolean {
  if (!a) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof Profile>;
  return [...keys].every((k) => a[k] === b[k]);
}

/** The "code" of an OAuth callback link, or null. Throws for an unparsable link. */
export function oauthCodeOf(link: string): string | null {
  return new URL(link).searchParams.get("code");
}

let started = false;

function sessionErrorText(e: unknown): string {
  return `Could not read the saved session: ${errorText(e)}`;
}

/** Runs once when the interface loads. */
export function startAuth(): void {
  if (started) return;
  started = true;

  // A session that cannot be read counts as signed out: loading ends and the sign-in page
  // shows why, so the interface never waits for ever.
  void backendClient.auth
    .getSession()
    .then(({ data, error }) => {
      const user = data?.session?.user ?? null;
      useAuth.setState({ user, loading: false, sessionError: !user && error ? sessionErrorText(error) : null });
      if (user) void useAuth.getState().fetchProfile(user.id);
    })
    .catch((e) => {
      console.error("[AuthStore] Failed to read the stored session:", e);
      useAuth.setState({ user: null, loading: false, sessionError: sessionErrorText(e) });
    });

  backendClient.auth.onAuthStateChange((_event, session) => {
    const user = session?.user ?? null;
    // A sign-out, also one this client makes itself (a refused refresh), ends every profile read.
    if (!user) profileRead++;
    useAuth.setState(user ? { user, loading: false, sessionError: null } : { user, loading: false });
    // The client holds its session lock while it notifies; reads of its own wait until after.
    setTimeout(() => {
      if (user) void useAuth.getState().fetchProfile(user.id);
      else {
        resetAllStores();
        useAuth.setState({ profile: null });
      }
    }, 0);
  });

  listen<string>("oauth-callback", async (event) => {
    try {
      const code = oauthCodeOf(String(event.payload));
      if (!code) return;
      const { error } = await backendClient.auth.exchangeCodeForSession(code);
      if (error) console.error("Failed to exchange code for session:", error);
    } catch (e) {
      console.error("Error handling OAuth callback:", e);
    }
  }).catch((e) => {
    console.warn("[AuthStore] OAuth callback listener unavailable:", e);
  });
}
