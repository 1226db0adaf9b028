import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { SettingsDesktopPersistence } from "@/features/shell/SettingsDesktopPersistence";
import { DEFAULT_SETTINGS, useSettingsStore } from "@/stores/settings";

function installStore(initial: Record<string, Record<string, unknown>>, failGet = false) {
  const files = structuredClone(initial);
  const calls: string[] = [];
  window.__KORVANE__ = {
    invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push(cmd);
      const file = (files[String(args.path)] ??= {});
      if (cmd === "plugin:store|keys") return Object.keys(file) as T;
      if (cmd === "plugin:store|get") {
        if (failGet) throw "disk error";
        return (file[String(args.key)] ?? null) as T;
      }
      if (cmd === "plugin:store|set") file[String(args.key)] = args.value;
      return null as T;
    },
    listen: async () => () => undefined,
    emit: async () => undefined,
  };
  return { files, calls };
}

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => {
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, notificationsOS: false, defaultTestDepth: 4 });
});

describe("settings file of the desktop shell", () => {
  it("takes only the fields the file holds", async () => {
    installStore({ "settings.json": { settings: { theme: "dark" } } });
    render(<SettingsDesktopPersistence />);
    await flush();
    expect(useSettingsStore.getState()).toMatchObject({ theme: "dark", notificationsOS: false, defaultTestDepth: 4 });
  });

  it("rewrites the file after any change, the selected project included, without storing the project", async () => {
    const { files, calls } = installStore({});
    render(<SettingsDesktopPersistence />);
    await flush();
    act(() => useSettingsStore.getState().setSelectedProjectId("p1"));
    await flush();
    expect(files["settings.json"].settings).toEqual({ theme: "system", notificationsOS: false, defaultTestDepth: 4, shareTelemetry: true });
    expect(calls.filter((c) => c === "plugin:store|save")).toHaveLength(1);
  });

  it("goes on after a failed read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { files } = installStore({}, true);
    render(<SettingsDesktopPersistence />);
    await flush();
    expect(warn).toHaveBeenCalledWith("[SettingsDesktopPersistence] read failed", "disk error");
    act(() => useSettingsStore.getState().update({ theme: "light" }));
    await flush();
    expect(files["settings.json"].settings).toMatchObject({ theme: "light" });
  });

  it("does nothing outside the shell", async () => {
    render(<SettingsDesktopPersistence />);
    await flush();
    act(() => useSettingsStore.getState().update({ theme: "light" }));
    expect(useSettingsStore.getState().theme).toBe("light");
  });
});
