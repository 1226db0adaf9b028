// A stand-in for the desktop window's native side, injected before any page
// script runs. Store files live in session storage so that they survive reloads.
import type { BrowserContext, Page } from "playwright-core";

export interface BridgeOptions {
  chromeInstalled?: boolean;
  inApplicationsFolder?: boolean;
  downloadError?: string;
  consentSeen?: boolean;
  /** Browser profiles the agent lists at the start. */
  browserProfiles?: FakeProfile[];
  /** The profile selected for test launches when the page loads. */
  selectedBrowserProfile?: string | null;
  /** Updater: what `plugin:updater|check` answers (null: no update) or the text it rejects with. */
  update?: { version: string; currentVersion: string; date?: string | null; body?: string | null } | null;
  updateCheckError?: string;
  /** Updater: the text `plugin:process|restart` rejects with. */
  restartError?: string;
  /** Native failure texts by command name (browser profile commands). */
  failures?: Record<string, string>;
}

export interface FakeProfile {
  id: string;
  name: string;
  description?: string | null;
  created_at: number;
  last_used?: number | null;
}

export interface BridgeCall {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

function installFakeBridge(options: BridgeOptions) {
  const w = window as unknown as Record<string, unknown>;
  const STORE = "__fake_store__";
  const stores = (): Record<string, Record<string, unknown>> => JSON.parse(sessionStorage.getItem(STORE) || "{}");
  const saveStores = (s: Record<string, Record<string, unknown>>) => sessionStorage.setItem(STORE, JSON.stringify(s));
  const flag = (name: string, fallback: boolean) => {
    const v = sessionStorage.getItem(`__fake_${name}__`);
    return v === null ? fallback : v === "true";
  };
  if (options.consentSeen !== false && localStorage.getItem("analytics-preferences") === null) {
    localStorage.setItem(
      "analytics-preferences",
      JSON.stringify({ analyticsEnabled: false, sessionReplayEnabled: false, hasSeenConsentDialog: true }),
    );
  }

  const calls: { cmd: string; args: unknown; at: number }[] = [];
  const listeners = new Map<number, { event: string; handler: (e: unknown) => void }>();
  let nextId = 1;
  const deliver = (event: string, payload: unknown) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.handler({ event, payload });
  };
  w.__fakeCalls = calls;
  w.__fakeEmit = deliver;

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    check_chrome_installed: () => flag("chrome", options.chromeInstalled ?? true),
    get_chrome_ever_installed: () => false,
    download_chrome_runtime: () => {
      if (options.downloadError) throw options.downloadError;
      return "Chrome for Testing downloaded";
    },
    is_in_applications_folder: () => options.inApplicationsFolder ?? true,
    reveal_app_in_finder: () => null,
    connect_control_channel: () => null,
    disconnect_control_channel: () => null,
    "plugin:store|get": ({ path, key }) => stores()[String(path)]?.[String(key)] ?? null,
    "plugin:store|set": ({ path, key, value }) => {
      const s = stores();
      (s[String(path)] ??= {})[String(key)] = value;
      saveStores(s);
      return null;
    },
    "plugin:store|delete": ({ path, key }) => {
      const s = stores();
      const had = !!s[String(path)] && String(key) in s[String(path)];
      if (had) delete s[String(path)][String(key)];
      saveStores(s);
      return had;
    },
    "plugin:store|save": () => null,
    "plugin:store|clear": ({ path }) => {
      const s = stores();
      delete s[String(path)];
      saveStores(s);
      return null;
    },
    "plugin:store|keys": ({ path }) => Object.keys(stores()[String(path)] ?? {}),
    "plugin:http|fetch": (args) => (w.__fakeNativeFetch as (a: unknown) => Promise<unknown>)(args),
    "plugin:opener|open_url": () => null,
    "plugin:log|log": () => null,
    "plugin:notification|is_permission_granted": () => flag("notify", false),
    "plugin:notification|request_permission": () => {
      sessionStorage.setItem("__fake_notify__", "true");
      return "granted";
    },
    "plugin:notification|notify": () => null,
    ...profileCommands(),
    // Updater: answers from `__fakeUpdater`, which tests may change; an install stays
    // pending until the test calls `__fakeUpdater.finish(error?)` (progress events are
    // sent with emitNative in between).
    "plugin:updater|check": () => {
      const u = w.__fakeUpdater as FakeUpdater;
      if (u.checkError) throw u.checkError;
      return u.update;
    },
    "plugin:updater|download_and_install": () =>
      new Promise((resolve, reject) => {
        (w.__fakeUpdater as FakeUpdater).finish = (error?: string) => (error ? reject(error) : resolve(null));
      }),
    "plugin:process|restart": () => {
      if (options.restartError) throw options.restartError;
      return null;
    },
  };
  interface FakeUpdater {
    update: unknown;
    checkError: string | null;
    finish?: (error?: string) => void;
  }
  w.__fakeUpdater = { update: options.update ?? null, checkError: options.updateCheckError ?? null } satisfies FakeUpdater;

  // Browser profiles as the native side keeps them: a list ordered by last use, the
  // selection in memory, launches recorded; kept in session storage across reloads.
  function profileCommands(): Record<string, (args: Record<string, unknown>) => unknown> {
    const KEY = "__fake_profiles__";
    type P = { id: string; name: string; description?: string | null; created_at: number; last_used?: number | null };
    const load = (): { profiles: P[]; selected: string | null; launched: string[] } =>
      JSON.parse(sessionStorage.getItem(KEY) || "null") ?? { profiles: options.browserProfiles ?? [], selected: options.selectedBrowserProfile ?? null, launched: [] };
    const save = (v: ReturnType<typeof load>) => sessionStorage.setItem(KEY, JSON.stringify(v));
    const fail = (cmd: string) => {
      const text = options.failures?.[cmd];
      if (text) throw text;
    };
    const ordered = (list: P[]) =>
      [...list].sort((a, b) => (b.last_used ?? 0) - (a.last_used ?? 0) || (a.last_used || b.last_used ? 0 : b.created_at - a.created_at));
    return {
      list_browser_profiles: () => {
        fail("list_browser_profiles");
        return ordered(load().profiles);
      },
      create_browser_profile: ({ name, description }) => {
        fail("create_browser_profile");
        const text = String(name);
        if (new TextEncoder().encode(text).length > 100) throw "Profile name must be at most 100 bytes";
        const state = load();
        const profile: P = { id: crypto.randomUUID(), name: text, description: (description as string | null) ?? null, created_at: Math.floor(Date.now() / 1000), last_used: null };
        state.profiles.push(profile);
        save(state);
        return profile;
      },
      delete_browser_profile: ({ profileId }) => {
        fail("delete_browser_profile");
        const state = load();
        if (!state.profiles.some((p) => p.id === profileId)) throw `Profile not found: ${String(profileId)}`;
        state.profiles = state.profiles.filter((p) => p.id !== profileId);
        if (state.selected === profileId) state.selected = null;
        save(state);
        return null;
      },
      launch_profile_browser: ({ profileId }) => {
        fail("launch_profile_browser");
        const state = load();
        const profile = state.profiles.find((p) => p.id === profileId);
        if (!profile) throw `Profile not found: ${String(profileId)}`;
        profile.last_used = Math.floor(Date.now() / 1000);
        state.launched.push(String(profileId));
        save(state);
        return null;
      },
      get_selected_browser_profile: () => load().selected,
      set_selected_browser_profile: ({ profileId }) => {
        const state = load();
        state.selected = (profileId as string | null) ?? null;
        save(state);
        return null;
      },
    };
  }

  w.__KORVANE__ = {
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)), at: Date.now() });
      const run = commands[cmd];
      if (!run) throw `Command ${cmd} not found`;
      return await run(args);
    },
    async listen(event: string, handler: (e: unknown) => void) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return () => listeners.delete(id);
    },
    async emit(event: string, payload?: unknown) {
      deliver(event, payload);
    },
  };
}

/** Installs the fake native side in every page of the context; its HTTP plug-in fetches from the test process. */
export async function addFakeBridge(context: BrowserContext, options: BridgeOptions = {}) {
  await context.exposeFunction("__fakeNativeFetch", async (req: { method: string; url: string; headers: [string, string][]; body: string | null }) => {
    const res = await fetch(req.url, { method: req.method, headers: req.headers, body: req.body ?? undefined });
    const headers: [string, string][] = [];
    res.headers.forEach((v, k) => headers.push([k, v]));
    return { status: res.status, statusText: res.statusText, headers, body: await res.text() };
  });
  await context.addInitScript(installFakeBridge, options);
}

export const bridgeCalls = (page: Page) => page.evaluate(() => (window as unknown as { __fakeCalls: BridgeCall[] }).__fakeCalls);

export const emitNative = (page: Page, event: string, payload?: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __fakeEmit: (e: string, p: unknown) => void }).__fakeEmit(e as string, p), [event, payload] as const);

/** The native side's profile state: the list, the selection a launch would use, launches. */
export const fakeProfiles = (page: Page) =>
  page.evaluate(() => JSON.parse(sessionStorage.getItem("__fake_profiles__") || "null") as { profiles: FakeProfile[]; selected: string | null; launched: string[] } | null);
