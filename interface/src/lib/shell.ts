// The one seam between the page and the native side: window.__KORVANE__,
// injected by the desktop window before any page script runs.

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export interface KorvaneBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
}

declare global {
  interface Window {
    __KORVANE__?: KorvaneBridge;
  }
}

/** True when the page runs inside the desktop shell. */
export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && typeof window.__KORVANE__ !== "undefined";
}

function bridge(): KorvaneBridge {
  const b = typeof window !== "undefined" ? window.__KORVANE__ : undefined;
  if (!b) throw new Error("The desktop shell is not available");
  return b;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke<T>(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
): Promise<() => void> {
  try {
    return bridge().listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Text of whatever a native call rejected with (the bridge rejects with strings). */
export function errorText(e: unknown, fallback = "Unknown error"): string {
  if (typeof e === "string") return e || fallback;
  if (e instanceof Error) return e.message || fallback;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string") {
    return (e as { message: string }).message || fallback;
  }
  return e === undefined || e === null ? fallback : String(e);
}

/** Opens an address in the system browser through the opener plug-in. */
export async function openUrl(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}

/**
 * Opens an address outside the interface: inside the shell only through the opener, whose
 * URL scope decides (a refusal rejects; the page never falls back to a window of its own);
 * outside the shell in a new browsing context without opener or referrer. Answers whether
 * the shell's opener ran.
 */
export async function openOutside(url: string): Promise<boolean> {
  if (isDesktopShell()) {
    await openUrl(url);
    return true;
  }
  window.open(url, "_blank", "noopener,noreferrer");
  return false;
}

/** A store file of the store plug-in ("auth.json", "settings.json"). */
export interface ShellStore {
  get<T = unknown>(key: string): Promise<T | null>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
  clear(): Promise<void>;
  keys(): Promise<string[]>;
}

export interface LoadStoreOptions {
  /** Save the file after every change. */
  autoSave?: boolean;
}

/**
 * Opens a store file; returns null outside the shell or when the store does not
 * answer (a console warning names the failure).
 */
export async function loadShellStore(path: string, options: LoadStoreOptions = {}): Promise<ShellStore | null> {
  if (!isDesktopShell()) return null;
  const call = <T>(cmd: string, args: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:store|${cmd}`, { path, ...args });
  try {
    // Listing the keys proves that the store file can be opened.
    await call<string[]>("keys");
  } catch (e) {
    console.warn(`[loadShellStore] Failed to open ${path}:`, errorText(e));
    return null;
  }
  const store: ShellStore = {
    get: async <T,>(key: string) => ((await call<T | null>("get", { key })) ?? null),
    set: async (key, value) => {
      await call("set", { key, value });
      if (options.autoSave) await call("save");
    },
    delete: async (key) => {
      const removed = await call<boolean>("delete", { key });
      if (options.autoSave) await call("save");
      return removed;
    },
    save: async () => {
      await call("save");
    },
    clear: async () => {
      await call("clear");
      if (options.autoSave) await call("save");
    },
    keys: () => call<string[]>("keys"),
  };
  return store;
}

/** Writes one record to the application log through the log plug-in. */
export function nativeLog(level: 1 | 2 | 3 | 4 | 5, message: string): void {
  if (!isDesktopShell()) return;
  invoke("plugin:log|log", { level, message }).catch(() => undefined);
}
