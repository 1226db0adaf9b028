import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { e2e, signInToProjects, useBrowser } from "./harness";

const { open, problems } = useBrowser();

interface TableWrite {
  method: string;
  table: string;
  query: Record<string, string>;
  body: Record<string, unknown> | null;
}

async function projectWritesSince(count: number): Promise<TableWrite[]> {
  const all = (await (await fetch(`${e2e.cloudUrl}/__fake/table-writes`)).json()) as TableWrite[];
  return all.slice(count).filter((w) => w.table === "projects");
}
const writeCount = async () => ((await (await fetch(`${e2e.cloudUrl}/__fake/table-writes`)).json()) as unknown[]).length;

const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text }).first();
const cardNames = (page: Page) => page.locator(".project-name").allTextContents();
const sidebarProject = (page: Page) => page.getByRole("combobox", { name: "Project" });
/** The sidebar's project list, read by opening its choice; a name given is chosen. */
async function sidebarProjects(page: Page, choose?: string): Promise<string[]> {
  await sidebarProject(page).click();
  const options = page.getByRole("option");
  await options.first().waitFor();
  const names = (await options.allTextContents()).map((t) => t.trim());
  if (choose) await options.filter({ hasText: choose }).click();
  else await page.keyboard.press("Escape");
  return names;
}

async function signedIn(): Promise<Page> {
  const page = await open();
  await signInToProjects(page);
  await page.getByRole("heading", { name: "Welcome back, Demo" }).waitFor();
  await page.getByTestId("project-card").first().waitFor();
  return page;
}

describe("projects page", () => {
  it("creates, edits and deletes a project with the toasts and the bodies the backend receives", async () => {
    const page = await signedIn();
    const start = await writeCount();

    // Create: a blank name is refused, the tags are trimmed and empty pieces dropped.
    await page.getByRole("button", { name: "New Project" }).last().click();
    const dialog = page.getByRole("dialog", { name: "Create project" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Create project" }).click();
    await toast(page, "Project name is required").waitFor();
    expect(await dialog.isVisible()).toBe(true);
    await dialog.getByLabel("Project name").fill("  Checkout funnel  ");
    await dialog.getByLabel("Tags (comma separated)").fill(" a , , b ,");
    await dialog.getByRole("button", { name: "Create project" }).click();
    await toast(page, "Project created").waitFor();
    await dialog.waitFor({ state: "detached" });
    expect((await cardNames(page))[0]).toBe("Checkout funnel");
    const card = page.getByTestId("project-card").filter({ hasText: "Checkout funnel" });
    expect(await card.locator("dd").allTextContents()).toEqual(["0", "0", "0"]);
    expect(await card.textContent()).toContain("No description");
    // The sidebar lists the new project at once; it becomes the chosen one.
    expect(await sidebarProjects(page, "Checkout funnel")).toEqual(["Checkout funnel", "Demo Shop"]);
    await expect.poll(() => sidebarProject(page).textContent()).toBe("Checkout funnel");

    let writes = await projectWritesSince(start);
    expect(writes).toHaveLength(1);
    expect(writes[0].method).toBe("POST");
    const { created_by, ...created } = writes[0].body as Record<string, unknown>;
    expect(created).toEqual({ name: "Checkout funnel", tags: ["a", "b"], metadata: {} });
    expect(typeof created_by).toBe("string");

    // Edit: the form is filled from the project; a cleared description is saved as null.
    await card.hover();
    await card.getByRole("button", { name: "Edit project" }).click();
    const edit = page.getByRole("dialog", { name: "Edit project" });
    await edit.waitFor();
    expect(await edit.getByLabel("Project name").inputValue()).toBe("Checkout funnel");
    expect(await edit.getByLabel("Tags (comma separated)").inputValue()).toBe("a, b");
    await edit.getByLabel("Project name").fill("Checkout flow");
    await edit.getByLabel("Description").fill("The cart and payment");
    await edit.getByRole("button", { name: "Save changes" }).click();
    await toast(page, "Project updated").waitFor();
    await edit.waitFor({ state: "detached" });
    const renamed = page.getByTestId("project-card").filter({ hasText: "Checkout flow" });
    expect(await renamed.textContent()).toContain("The cart and payment");
    await expect.poll(() => sidebarProject(page).textContent()).toBe("Checkout flow");

    await renamed.hover();
    await renamed.getByRole("button", { name: "Edit project" }).click();
    await edit.waitFor();
    expect(await edit.getByLabel("Description").inputValue()).toBe("The cart and payment");
    await edit.getByLabel("Description").fill("   ");
    await edit.getByRole("button", { name: "Save changes" }).click();
    await edit.waitFor({ state: "detached" });

    writes = await projectWritesSince(start);
    expect(writes.map((w) => w.method)).toEqual(["POST", "PATCH", "PATCH"]);
    const id = writes[1].query.id.replace(/^eq\./, "");
    expect(writes[1].query).toMatchObject({ id: `eq.${id}`, created_by: `eq.${created_by}` });
    expect(writes[1].body).toEqual({ name: "Checkout flow", description: "The cart and payment", tags: ["a", "b"] });
    expect(writes[2].body).toEqual({ name: "Checkout flow", description: null, tags: ["a", "b"] });

    // Delete: asks first, then removes the card.
    await renamed.hover();
    await renamed.getByRole("button", { name: "Delete project" }).click();
    const confirm = page.getByRole("dialog", { name: "Delete Project?" });
    await confirm.waitFor();
    expect(await confirm.textContent()).toContain(
      'Are you sure you want to delete "Checkout flow"? This will remove all associated discoveries, flows, and contexts.',
    );
    expect(await confirm.textContent()).toContain("This action cannot be undone.");
    await confirm.getByRole("button", { name: "Delete Project" }).click();
    await toast(page, "Project deleted").waitFor();
    await expect.poll(() => cardNames(page)).toEqual(["Demo Shop"]);
    // The deleted project was the chosen one: it leaves the sidebar and the choice.
    await expect.poll(() => sidebarProject(page).textContent()).toBe("Demo Shop");
    expect(await sidebarProjects(page)).toEqual(["Demo Shop"]);
    writes = await projectWritesSince(start);
    expect(writes[3]).toMatchObject({ method: "DELETE", query: { id: `eq.${id}`, created_by: `eq.${created_by}` } });
    expect(problems).toEqual([]);
  });

  it("filters by name or description and says when nothing matches", async () => {
    const page = await signedIn();
    const search = page.getByRole("searchbox", { name: "Search projects" });
    await search.fill("SAMPLE");
    await expect.poll(() => cardNames(page)).toEqual(["Demo Shop"]);
    expect(await page.getByRole("heading", { name: /Your Projects/ }).textContent()).toBe("Your Projects (1)");
    await search.fill("no such project");
    await page.getByText("No projects found").waitFor();
    expect(await page.getByText("Try a different search term").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Create your first project" }).count()).toBe(0);
    expect(await page.getByRole("heading", { name: /Your Projects/ }).textContent()).toBe("Your Projects");
  });
});

describe("welcome journey", () => {
  it("links the three steps to the first project and navigates 200 ms after a click", async () => {
    const page = await signedIn();
    const projectId = JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}").state.selectedProjectId;
    const steps = [1, 2, 3].map((n) => page.getByTestId(`journey-step-${n}`));
    expect(await Promise.all(steps.map((s) => s.getAttribute("href")))).toEqual([
      `/discovery/new?project=${projectId}`,
      `/flows?projectId=${projectId}`,
      "/executions",
    ]);
    expect(await steps[0].textContent()).toContain("Explore your app to discover pages, flows, and testable interactions automatically.");

    await steps[1].hover();
    expect(await steps[1].locator("svg.pixel-mascot").getAttribute("data-pose")).toBe("action");

    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);
    await steps[1].click();
    expect(await steps[1].locator("svg.pixel-mascot").getAttribute("data-pose")).toBe("celebrating");
    await page.clock.runFor(150);
    expect(new URL(page.url()).pathname).toBe("/projects");
    await page.clock.runFor(100);
    await page.waitForURL(`${e2e.appUrl}/flows?projectId=${projectId}`);
  });

  it("starts a discovery for the first project and opens the personas from the banner", async () => {
    const page = await signedIn();
    expect(await page.getByRole("region", { name: "Welcome" }).getByRole("button", { name: "New Project" }).count()).toBe(0);
    const projectId = JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}").state.selectedProjectId;
    await page.getByRole("button", { name: "Start Discovery" }).click();
    await page.waitForURL(`${e2e.appUrl}/discovery/new?project=${projectId}`);
    // The address changes before the frame has drawn the new route.
    await expect.poll(() => page.getByRole("link", { name: "Discovery Sessions" }).getAttribute("aria-current")).toBe("page");
    await page.goBack();
    await page.getByRole("button", { name: "User Personas" }).click();
    await page.waitForURL(`${e2e.appUrl}/personas`);
  });
});

describe("scroll position", () => {
  it("a page opens at its top, whatever the previous page was scrolled to", async () => {
    const page = await signedIn();
    // Low enough that the projects page scrolls, high enough that the new-discovery page's
    // first field (which takes the focus) lies on its first screen.
    await page.setViewportSize({ width: 1400, height: 650 });
    const discovery = page.getByTestId("project-card").first().getByRole("button", { name: "Discovery" });
    // Once before, so that the page's code is loaded and it draws at once the second time.
    await discovery.click();
    await page.getByRole("button", { name: "Start discovery" }).waitFor();
    await page.goBack();
    await page.getByTestId("project-card").first().waitFor();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await expect.poll(() => page.evaluate(() => window.scrollY)).toBeGreaterThan(100);
    await discovery.click();
    await page.waitForURL((url) => url.pathname === "/discovery/new");
    await page.getByRole("button", { name: "Start discovery" }).waitFor();
    // The new page is taller than the scroll offset it would otherwise have kept.
    expect(await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight)).toBeGreaterThan(300);
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
  });
});
