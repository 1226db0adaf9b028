import { describe, expect, it, vi, beforeEach } from "vitest";
import { render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";

const records = vi.hoisted(() => ({ listProjects: vi.fn() }));
vi.mock("@/lib/records/projects", async (original) => ({ ...(await original<object>()), listProjects: records.listProjects }));

import type { ProgressUpdate } from "@/features/connection/progress";
import {
  discoveryTitle,
  extractActiveDiscoveries,
  extractActiveOperations,
  extractActiveRefinements,
} from "@/features/layout/active-operations";
import { useProjectsStore } from "@/features/projects/store";
import { bannerName, parseTags, projectFields, searchProjects } from "@/features/projects/project-fields";
import { WelcomeHero } from "@/features/welcome/WelcomeHero";
import type { Project } from "@/lib/records/projects";

const u = (type: string, extra: Partial<ProgressUpdate> = {}): ProgressUpdate => ({ type, status: "running", message: "", percentage: 0, timestamp: 0, ...extra });

describe("active operations", () => {
  it("lists only the ten newest running discoveries", () => {
    const map: Record<string, ProgressUpdate[]> = {};
    for (let i = 0; i < 11; i++) map[`d${i}`] = [u("discovery:progress", { timestamp: 1_000 + i })];
    map.done = [u("discovery:progress", { timestamp: 5_000 }), u("discovery:complete", { timestamp: 5_001, status: "completed" })];
    expect(extractActiveDiscoveries(map).map((d) => d.sessionId)).toEqual(["d10", "d9", "d8", "d7", "d6", "d5", "d4", "d3", "d2", "d1"]);
  });

  it("takes the target from the newest update that has one and caps the percentage", () => {
    const map = {
      d: [
        u("discovery:progress", { details: { current_url: "https://a.example/one" } }),
        u("discovery:progress", { details: { current_url: "https://b.example/two" } }),
        u("discovery:progress", { percentage: 100, message: "" }),
      ],
    };
    expect(extractActiveDiscoveries(map)[0]).toMatchObject({ targetUrl: "https://b.example/two", percentage: 99, message: "Discovery in progress..." });
    expect(discoveryTitle("https://b.example/two?q=1")).toBe("Discovering b.example/two");
    expect(discoveryTitle("not a url")).toBe("Discovering not a url");
    expect(discoveryTitle(undefined)).toBe("Discovering target");
  });

  it("tells refinements apart and leaves out a cancelled one", () => {
    const map = {
      r1: [u("flow:progress", { message: "Refining steps" })],
      r2: [u("flow:progress", { message: "Optimizing selectors", status: "cancelled" })],
      p1: [u("persona_generation:progress", { message: "" })],
      f1: [u("fuzzing:progress", { data: { project_id: "p" } })],
    };
    expect(extractActiveRefinements(map).map((r) => r.executionId)).toEqual(["r1"]);
    const ops = extractActiveOperations(map);
    expect(ops.personaGenerations[0].message).toBe("Generating personas...");
    expect(ops.fuzzings[0]).toMatchObject({ taskId: "f1", projectId: "p", message: "Generating edge case flows..." });
    expect(ops.total).toBe(3);
  });
});

describe("project fields", () => {
  it("trims tags and drops empty pieces", () => {
    expect(parseTags(" a , , b ,")).toEqual(["a", "b"]);
    expect(parseTags("")).toEqual([]);
  });

  it("sends no description in a create and null for a cleared one in an edit", () => {
    expect(projectFields({ name: " X ", description: "  ", tags: "" }, "create")).toEqual({ name: "X", tags: [] });
    expect(projectFields({ name: "X", description: "  ", tags: "" }, "edit")).toEqual({ name: "X", description: null, tags: [] });
    expect(projectFields({ name: "X", description: " d ", tags: "t" }, "create")).toEqual({ name: "X", description: "d", tags: ["t"] });
  });

  it("searches names and descriptions without regard to case", () => {
    const p = (name: string, description: string | null) => ({ id: name, name, description }) as Project;
    const list = [p("Webshop", null), p("Admin", "Shop back office"), p("Blog", "Posts")];
    expect(searchProjects(list, "shop").map((x) => x.name)).toEqual(["Webshop", "Admin"]);
    expect(searchProjects(list, "   ")).toHaveLength(3);
  });

  it.each([
    [{ first_name: "Ada", email: "a@x" }, "Ada"],
    [{ first_name: null, email: "grace.hopper@navy.mil" }, "grace.hopper"],
    [null, "there"],
  ])("greets %j as %s", (profile, name) => expect(bannerName(profile)).toBe(name));
});

describe("projects store freshness", () => {
  beforeEach(() => {
    useProjectsStore.getState().reset();
    records.listProjects.mockReset();
  });

  it("requests a non-empty list once within 30 s, an empty one every time", async () => {
    records.listProjects.mockResolvedValue({ data: [{ id: "p1", name: "One" }], error: null });
    await useProjectsStore.getState().fetchProjects("owner");
    await useProjectsStore.getState().fetchProjects("owner");
    expect(records.listProjects).toHaveBeenCalledTimes(1);

    useProjectsStore.getState().reset();
    records.listProjects.mockResolvedValue({ data: [], error: null });
    await useProjectsStore.getState().fetchProjects("owner");
    await useProjectsStore.getState().fetchProjects("owner");
    expect(records.listProjects).toHaveBeenCalledTimes(3);
  });

  it("keeps the old list when a request fails", async () => {
    records.listProjects.mockResolvedValueOnce({ data: [{ id: "p1", name: "One" }], error: null });
    await useProjectsStore.getState().fetchProjects("owner");
    useProjectsStore.setState({ lastFetchedProjects: 0 });
    records.listProjects.mockResolvedValueOnce({ data: null, error: { message: "Failed to load projects" } });
    await useProjectsStore.getState().fetchProjects("owner");
    expect(useProjectsStore.getState()).toMatchObject({ projects: [{ id: "p1" }], projectsError: "Failed to load projects", isLoadingProjects: false });
  });
});

describe("welcome banner", () => {
  const hero = (isNewUser: boolean, projectId?: string) => {
    const actions = { onStartDiscovery: vi.fn(), onCreateProject: vi.fn(), onViewPersonas: vi.fn() };
    const router = createMemoryRouter([{ path: "/", element: <WelcomeHero displayName="Ada" isNewUser={isNewUser} projectId={projectId} {...actions} /> }]);
    render(<RouterProvider router={router} />);
    return actions;
  };

  it("greets a new user and offers a new project; the journey leads to the lists", () => {
    const actions = hero(true);
    expect(screen.getByRole("heading").textContent).toBe("Welcome to Korvane!");
    screen.getByRole("button", { name: "New Project" }).click();
    expect(actions.onCreateProject).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("journey-step-1").getAttribute("href")).toBe("/discovery/sessions");
    expect(screen.getByTestId("journey-step-2").getAttribute("href")).toBe("/flows");
  });

  it("welcomes back a user with projects, without the new-project button", () => {
    hero(false, "p 1");
    expect(screen.getByRole("heading").textContent).toBe("Welcome back, Ada");
    expect(screen.queryByRole("button", { name: "New Project" })).toBeNull();
    expect(screen.getByTestId("journey-step-1").getAttribute("href")).toBe("/discovery/new?project=p%201");
  });
});
