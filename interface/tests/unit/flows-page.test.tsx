import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createMemoryRouter, RouterProvider } from "react-router";

vi.mock("@/features/flows/api", async (original) => ({ ...(await original<object>()), readAccessToken: async () => "T" }));
vi.mock("@/lib/api/flows", async (original) => ({ ...(await original<object>()), getProjectFlows: vi.fn(async () => []) }));

import { SidebarProvider } from "@/components/ui/sidebar";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useAuth } from "@/features/auth/store";
import { FlowsPage } from "@/features/flows/components/FlowsPage";
import { useProjectsStore } from "@/features/projects/store";
import type { Project } from "@/lib/records/projects";
import { useSettingsStore } from "@/stores/settings";

const FIRST = "11111111-1111-4111-8111-111111111111";
const SECOND = "22222222-2222-4222-8222-222222222222";
const project = (id: string, name: string) => ({ id, name, description: null, tags: [], created_by: "u1" }) as unknown as Project;

beforeEach(() => {
  window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener: () => undefined, removeEventListener: () => undefined })) as unknown as typeof window.matchMedia;
  useAuth.setState({ profile: { id: "u1" } as never, loading: false });
  useProjectsStore.setState({
    projects: [project(FIRST, "Shop"), project(SECOND, "Billing")],
    isLoadingProjects: false,
    fetchProjects: vi.fn(async () => undefined),
    refreshStats: vi.fn(async () => undefined),
  });
});

async function openLibrary() {
  const router = createMemoryRouter([{ path: "*", element: <FlowsPage /> }], { initialEntries: ["/flows"] });
  render(
    <TooltipProvider>
      <SidebarProvider>
        <RouterProvider router={router} />
      </SidebarProvider>
    </TooltipProvider>,
  );
  await act(async () => new Promise((r) => setTimeout(r, 0)));
  return router;
}

describe("flow library links", () => {
  it.each([
    ["New Flow", null, "/flows/new", ""],
    ["New Flow", SECOND, "/flows/new", `?project=${SECOND}`],
    ["Generate Flows", null, "/flows/generate", ""],
    ["Generate Flows", SECOND, "/flows/generate", `?projectId=${SECOND}`],
    ["Start Discovery", null, "/discovery/new", ""],
    ["Start Discovery", SECOND, "/discovery/new", `?project=${SECOND}`],
  ])("%s with the chosen project %s leads to %s%s", async (button, chosen, pathname, search) => {
    useSettingsStore.setState({ selectedProjectId: chosen });
    const router = await openLibrary();
    await act(async () => screen.getAllByRole("button", { name: button })[0].click());
    expect(router.state.location.pathname).toBe(pathname);
    expect(router.state.location.search).toBe(search);
  });
});
