import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";

const listPersonas = vi.fn();
const getPersona = vi.fn();
vi.mock("@/lib/api/personas", () => ({ listPersonas: (...a: unknown[]) => listPersonas(...a), getPersona: (...a: unknown[]) => getPersona(...a) }));
vi.mock("@/lib/api/access-token", () => ({ currentAccessToken: async () => "T" }));

const { usePersonasStore, useAutoFetchPersonas } = await import("@/features/personas/store");

const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});

beforeEach(() => {
  vi.useFakeTimers();
  usePersonasStore.getState().reset();
  listPersonas.mockReset().mockResolvedValue({ personas: [], total: 0 });
  getPersona.mockReset();
});
afterEach(() => {
  usePersonasStore.getState().reset();
});

describe("persona library loading", () => {
  it("loads at once, waits 300 ms after typing, and keeps the status filter", async () => {
    renderHook(() => useAutoFetchPersonas("user"));
    await flush();
    expect(listPersonas).toHaveBeenCalledTimes(1);
    expect(listPersonas.mock.calls[0][1]).toEqual({ is_active: true, search: undefined, limit: 10, offset: 0 });

    act(() => usePersonasStore.getState().setPage(2));
    await flush();
    expect(listPersonas.mock.calls[1][1]).toMatchObject({ offset: 20 });

    for (const text of ["a", "an", "ann"]) {
      act(() => usePersonasStore.getState().setFilters({ search: text }));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
    }
    expect(listPersonas).toHaveBeenCalledTimes(2);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(listPersonas).toHaveBeenCalledTimes(3);
    expect(listPersonas.mock.calls[2][1]).toEqual({ is_active: true, search: "ann", limit: 10, offset: 0 });
  });

  it("starts over at page 0 for a new page size", async () => {
    renderHook(() => useAutoFetchPersonas("user"));
    act(() => usePersonasStore.getState().setPage(3));
    await flush();
    act(() => usePersonasStore.getState().setPageSize(20));
    await flush();
    expect(listPersonas.mock.calls.at(-1)?.[1]).toMatchObject({ limit: 20, offset: 0 });
  });

  it("drops summaries without an id, stands in for unreadable ones, and keeps rows after a failure", async () => {
    listPersonas.mockResolvedValueOnce({ personas: [{ id: "a", name: "Zed" }, { name: "no id" }, { id: "b" }] });
    getPersona.mockImplementation(async (id: string) => {
      if (id === "b") throw new Error("gone");
      return { id, name: "Zed", goals: null, constraints: undefined, created_at: "2026-01-01" };
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await act(() => usePersonasStore.getState().fetchPersonas("user", { showLoader: true }));
    const state = usePersonasStore.getState();
    expect(state.personas.map((p) => p.name).sort()).toEqual(["Untitled persona", "Zed"]);
    expect(state.personas.find((p) => p.id === "a")?.goals).toEqual([]);
    expect(state.totalCount).toBe(2);
    expect(state.isLoading).toBe(false);

    listPersonas.mockRejectedValueOnce(new Error("down"));
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await act(() => usePersonasStore.getState().fetchPersonas("user"));
    expect(usePersonasStore.getState().error).toBe("Unable to load personas right now. Please try again.");
    expect(usePersonasStore.getState().personas).toHaveLength(2);
  });

  it("keeps the newest load's rows and loading flag when an earlier load answers late or early", async () => {
    const answers = new Map<string, (v: unknown) => void>();
    listPersonas.mockImplementation(
      (_token: string, options: { search?: string }) => new Promise((resolve) => answers.set(options.search ?? "", resolve)),
    );
    getPersona.mockImplementation(async (id: string) => ({ id, name: id, goals: [], created_at: "2026-01-01" }));
    const page = (name: string) => ({ personas: [{ id: name }], total: 1 });
    const names = () => usePersonasStore.getState().personas.map((p) => p.name);
    const store = usePersonasStore.getState();

    // A slow search overtaken by a later one answers last.
    act(() => store.setFilters({ search: "a" }));
    void store.fetchPersonas("user", { showLoader: true });
    await flush();
    act(() => store.setFilters({ search: "ann" }));
    void store.fetchPersonas("user", { showLoader: true });
    await flush();
    await act(async () => answers.get("ann")!(page("ann")));
    await flush();
    await act(async () => answers.get("a")!(page("a")));
    await flush();
    expect(names()).toEqual(["ann"]);

    // An earlier load answering first neither shows its rows nor ends the loader.
    act(() => store.setFilters({ search: "b" }));
    void store.fetchPersonas("user", { showLoader: true });
    await flush();
    act(() => store.setFilters({ search: "bob" }));
    void store.fetchPersonas("user", { showLoader: true });
    await flush();
    await act(async () => answers.get("b")!(page("b")));
    await flush();
    expect(usePersonasStore.getState().isLoading).toBe(true);
    expect(names()).toEqual(["ann"]);
    await act(async () => answers.get("bob")!(page("bob")));
    await flush();
    expect(usePersonasStore.getState().isLoading).toBe(false);
    expect(names()).toEqual(["bob"]);
  });
});
