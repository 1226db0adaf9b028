import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({ getProjectExecutions: vi.fn() }));
vi.mock("@/lib/api/executions", () => ({
  getProjectExecutions: api.getProjectExecutions,
  executeFlow: vi.fn(),
}));
vi.mock("@/lib/api/access-token", () => ({
  currentAccessToken: async () => "T",
  messageOf: (_e: unknown, fallback: string) => fallback,
}));
vi.mock("@/lib/api/personas", () => ({ listPersonas: async () => ({ personas: [] }) }));

import { SidebarProvider } from "@/components/ui/sidebar";
import { TooltipProvider } from "@/components/ui/tooltip";
import { ExecutionConfigDialog } from "@/features/executions/components/ExecutionConfigDialog";
import { ExecutionsPage } from "@/features/executions/components/ExecutionsPage";
import { useAuth, type Profile } from "@/features/auth/store";
import { useSettingsStore } from "@/stores/settings";

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

interface Call {
  project: string;
  offset: number;
  answer(flowName: string, total: number): Promise<void>;
}
let calls: Call[] = [];

beforeEach(() => {
  calls = [];
  api.getProjectExecutions.mockReset().mockImplementation(
    (project: string, _token: string, options: { offset: number }) =>
      new Promise((resolve) => {
        calls.push({
          project,
          offset: options.offset,
          answer: (flowName, total) =>
            act(async () =>
              resolve({
                items: [{ id: `${flowName}-run`, flow_id: flowName, flow_name: flowName, status: "completed", steps_total: 1, steps_passed: 1, steps_failed: 0, total_duration_ms: 1, started_at: null, created_at: "2026-01-01T00:00:00Z" }],
                total,
              }),
            ),
        });
      }),
  );
  useAuth.setState({ profile: { id: "u" } as Profile });
  useSettingsStore.getState().setSelectedProjectId("old");
});
afterEach(() => {
  vi.unstubAllGlobals();
  useAuth.setState({ profile: null });
  useSettingsStore.getState().reset();
});

describe("executions list loads", () => {
  it("a change of project asks for the new project's first page, and a late answer for the old page does not overwrite it", async () => {
    render(
      <SidebarProvider>
        <MemoryRouter>
          <ExecutionsPage />
        </MemoryRouter>
      </SidebarProvider>,
    );
    await flush();
    await calls[0].answer("Old first page", 60);
    fireEvent.click(screen.getByRole("button", { name: "Go to page 2" }));
    await flush();
    expect(calls.map((c) => [c.project, c.offset])).toEqual([["old", 0], ["old", 25]]);

    act(() => useSettingsStore.getState().setSelectedProjectId("new"));
    await flush();
    // Only the new project's first page is asked for.
    expect(calls.slice(2).map((c) => [c.project, c.offset])).toEqual([["new", 0]]);
    await calls[2].answer("New first page", 3);
    await calls[1].answer("Old second page", 60);
    await flush();
    expect(screen.queryByText("Old second page")).toBeNull();
    expect(screen.getAllByText("New first page").length).toBeGreaterThan(0);
    expect(screen.getByTestId("executions-count").textContent).toBe("Showing 1 of 3 executions");
    expect(screen.getByRole("button", { name: "Go to page 1" }).getAttribute("aria-current")).toBe("page");
  });
});

describe("run configuration dialog", () => {
  it("opens on its first field while the profiles load, with no tooltip, and lists them once they arrive", async () => {
    // What the list's popover measures and scrolls with, which jsdom lacks.
    vi.stubGlobal("ResizeObserver", class { observe() {} unobserve() {} disconnect() {} });
    Element.prototype.scrollIntoView ??= () => undefined;
    let answerProfiles: (list: unknown[]) => void = () => undefined;
    window.__KORVANE__ = {
      invoke: (async (cmd: string) => {
        if (cmd === "list_browser_profiles") return new Promise((resolve) => (answerProfiles = resolve));
        return null;
      }) as never,
      listen: async () => () => undefined,
      emit: async () => undefined,
    };
    render(
      <TooltipProvider>
        <ExecutionConfigDialog open onOpenChange={() => undefined} flowName="Checkout" onConfirm={() => undefined} isExecuting={false} />
      </TooltipProvider>,
    );
    await flush();
    const picker = screen.getByTestId("browser-profile-selector");
    expect(picker.textContent).toBe("Loading profiles...");
    expect(document.activeElement).toBe(picker);
    expect(screen.queryByRole("tooltip")).toBeNull();
    // Disabled while loading: it keeps the focus but opens no list.
    expect(picker.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(picker);
    expect(screen.queryByPlaceholderText("Search profiles...")).toBeNull();

    await act(async () => answerProfiles([{ id: "p-1", name: "Shop login", created_at: 1 }]));
    expect(document.activeElement).toBe(picker);
    expect(picker.getAttribute("aria-disabled")).toBeNull();
    fireEvent.click(picker);
    expect(screen.getByRole("option", { name: /Shop login/ })).toBeTruthy();
  });
});
