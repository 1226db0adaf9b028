// The hosted backend service's client: accounts and sessions, tables under the
// user's session, and signed storage addresses. Nothing else in the interface
// imports the client library; everything goes through `backendClient`.
import { createClient, isAuthRetryableFetchError, type Session, type SupabaseClient, type User } from "@supabase/supabase-js";
import { env } from "@/config/env";
import { errorText, loadShellStore, type ShellStore } from "@/lib/shell";

export type BackendSession = Session;
export type BackendUser = User;

type StoreOutcome = ShellStore | null;

/** Key-value storage of the backend client: store file "auth.json", local storage as fallback. */
export class ShellStorageAdapter {
  private opening: Promise<StoreOutcome> | null = null;

  constructor(private readonly open: () => Promise<StoreOutcome> = () => loadShellStore("auth.json", { autoSave: true })) {}

  private store(): Promise<StoreOutcome> {
    if (!this.opening) {
      this.opening = this.open().then(
        (store) => {
          if (!store) console.error("[ShellStorageAdapter] Store unavailable; using local storage");
          return store;
        },
        (e) => {
          console.error("[ShellStorageAdapter] Failed to open auth.json:", errorText(e));
          return null;
        },
      );
    }
    return this.opening;
  }

  private local(): Storage | null {
    try {
      return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
    } catch {
      return null;
    }
  }

  getItem = async (key: string): Promise<string | null> => {
    const store = await this.store();
    if (store) {
      try {
        const value = await store.get<unknown>(key);
        if (value === null || value === undefined) return null;
        return typeof value === "string" ? value : JSON.stringify(value);
      } catch (e) {
        console.error(`[ShellStorageAdapter] Failed getting item ${key}:`, errorText(e));
      }
    }
    return this.local()?.getItem(key) ?? null;
  };

  setItem = async (key: string, value: string): Promise<void> => {
    const store = await this.store();
    if (store) {
      try {
        await store.set(key, value);
        return;
      } catch (e) {
        console.error(`[ShellStorageAdapter] Failed setting item ${key}:`, errorText(e));
      }
    }
    this.local()?.setItem(key, value);
  };

  removeItem = async (key: string): Promise<void> => {
    const store = await this.store();
    if (store) {
      try {
        await store.delete(key);
        return;
      } catch (e) {
        console.error(`[ShellStorageAdapter] Failed removing item ${key}:`, errorText(e));
      }
    }
    this.local()?.removeItem(key);
  };
}

const PLACEHOLDER_URL = "http://127.0.0.1:54321";
const PLACEHOLDER_KEY = "sb_publishable_unconfigured_interface_build_0";

if (!env.backendUrl || !env.backendKey) {
  console.warn("[backend] NEXT_PUBLIC_BACKEND_URL or NEXT_PUBLIC_BACKEND_KEY is not set; sign-in will fail");
}

export const shellStorage = new ShellStorageAdapter();

export const backendClient: SupabaseClient = createClient(env.backendUrl || PLACEHOLDER_URL, env.backendKey || PLACEHOLDER_KEY, {
  auth: {
    storage: shellStorage,
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: true,
    flowType: "pkce",
  },
});

/**
 * True when a failure of the client means the service could not be asked (no network, or a
 * gateway that did not answer), as opposed to the service refusing the request.
 */
export function isBackendUnreachable(error: unknown): boolean {
  return isAuthRetryableFetchError(error);
}
