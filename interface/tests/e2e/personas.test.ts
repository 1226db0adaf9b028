import { beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { cloud, requestsTo, seed, signedInPages, testStatus } from "./signed-in";

const session = signedInPages();
const { e2e } = session;

beforeEach(async () => {
  await cloud(e2e, "DELETE", "/__fake/personas");
});

async function personasPage(): Promise<Page> {
  const page = await session.open("/personas");
  await page.getByRole("heading", { name: "User Personas" }).waitFor();
  return page;
}

// The picture without its drawn size.
const picture = (src: string | null) => (src ?? "").replace(/width%3D%22\d+%22%20height%3D%22\d+%22/, "");

const LONG_DESCRIPTION = "A careful shopper who compares prices across several stores before buying anything.";

describe("persona form", () => {
  it.each([
    { field: "name", value: "ab", message: "Name must be at least 3 characters" },
    { field: "name", value: "n".repeat(101), message: "Name must be under 100 characters" },
    { field: "description", value: "d".repeat(49), message: "Description must be at least 50 characters" },
    { field: "description", value: "d".repeat(1001), message: "Description must be under 1000 characters" },
    { field: "goal", value: "", message: "Goal cannot be empty" },
  ])("refuses $field of $value.length characters with \"$message\" and sends nothing", async ({ field, value, message }) => {
    const page = await personasPage();
    await page.getByRole("button", { name: "Create Persona" }).click();
    const dialog = page.getByRole("dialog", { name: "Create New Persona" });
    await dialog.getByLabel("Name *").fill(field === "name" ? value : "Budget Shopper");
    await dialog.getByLabel("Description *").fill(field === "description" ? value : LONG_DESCRIPTION);
    await dialog.getByRole("textbox", { name: "Goal 1" }).fill(field === "goal" ? value : "Find best price");
    const since = Date.now();
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.getByText(message, { exact: true }).waitFor();
    expect(await dialog.locator(".field-error").allTextContents()).toEqual([message]);
    expect(await requestsTo(e2e, "POST", "/api/v1/personas", since)).toBe(0);
  });

  it("creates with blank goals dropped, then edits and deletes through the cloud", async () => {
    const page = await personasPage();
    await page.getByText("No personas match your filters yet").waitFor();
    await page.getByRole("button", { name: "Create Persona" }).click();
    const dialog = page.getByRole("dialog", { name: "Create New Persona" });
    await dialog.getByLabel("Name *").fill("Budget Shopper");
    await dialog.getByLabel("Description *").fill(LONG_DESCRIPTION);
    await dialog.getByRole("textbox", { name: "Goal 1" }).fill("  ");
    await dialog.getByRole("button", { name: "Add Goal" }).click();
    await dialog.getByRole("textbox", { name: "Goal 2" }).fill("  Find best price ");
    await dialog.getByRole("button", { name: "Show optional details" }).click();
    await dialog.getByLabel("Technical Proficiency").selectOption("high");
    await dialog.getByRole("button", { name: "Icons", exact: true }).click();
    await dialog.getByRole("button", { name: "Create" }).click();
    await page.locator("[data-sonner-toast]").filter({ hasText: "Persona created successfully" }).waitFor();
    const row = page.getByTestId("persona-row").filter({ hasText: "Budget Shopper" });
    await row.waitFor();
    expect(await row.textContent()).toContain("1 goal");

    await row.getByRole("button", { name: "Open menu" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    const edit = page.getByRole("dialog", { name: "Edit Persona" });
    expect(await edit.getByLabel("Technical Proficiency").inputValue()).toBe("high");
    expect(await edit.getByRole("textbox", { name: "Goal 1" }).inputValue()).toBe("Find best price");
    expect(await edit.getByRole("textbox", { name: "Goal 2" }).count()).toBe(0);
    expect(await edit.locator('.avatar-style[data-style="icons"]').getAttribute("aria-pressed")).toBe("true");
    await edit.getByLabel("Name *").fill("Thrifty Shopper");
    await edit.getByRole("button", { name: "Update" }).click();
    await page.locator("[data-sonner-toast]").filter({ hasText: "Persona updated successfully" }).waitFor();
    await page.getByTestId("persona-row").filter({ hasText: "Thrifty Shopper" }).waitFor();

    await page.getByTestId("persona-row").getByRole("button", { name: "Open menu" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const confirm = page.getByRole("dialog", { name: "Delete Persona" });
    expect(await confirm.textContent()).toContain(
      'Are you sure you want to delete "Thrifty Shopper"? This action cannot be undone. The persona will be archived and no longer available for new test flows.',
    );
    await confirm.getByRole("button", { name: "Delete" }).click();
    await page.locator("[data-sonner-toast]").filter({ hasText: "Persona deleted successfully" }).waitFor();
    await page.getByText("No personas match your filters yet").waitFor();
  });
});

describe("persona avatars", () => {
  it("draws the same picture for the same name and seed, in every style, and ? for an unknown style", async () => {
    await seed(e2e, {
      personas: [
        { name: "Ana Lopez", avatar_style: "icons", goals: ["a"] },
        { name: "Ana Lopez", avatar_style: "icons", goals: ["b"] },
        { name: "Ben Ode", avatar_style: "icons", goals: ["c"] },
        { name: "Cy Seeded", avatar_style: "icons", avatar_seed: "fixed-seed", goals: ["d"] },
        { name: "Old Style", avatar_style: "watercolor", goals: ["e"] },
      ],
    });
    const page = await personasPage();
    const srcOf = (name: string) =>
      page.getByTestId("persona-row").filter({ hasText: name }).getByRole("img", { name: "Persona avatar" }).evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).src));
    await page.getByTestId("persona-row").first().waitFor();
    const ana = await srcOf("Ana Lopez");
    const [ben] = await srcOf("Ben Ode");
    expect(ana).toHaveLength(2);
    expect(ana[0]).toBe(ana[1]);
    expect(ana[0].startsWith("data:image/svg+xml")).toBe(true);
    expect(ben).not.toBe(ana[0]);
    expect(await page.getByTestId("persona-row").filter({ hasText: "Old Style" }).locator(".persona-avatar.unknown").textContent()).toBe("?");

    // The form's preview draws from the typed name; a seeded persona keeps its picture when renamed.
    await page.getByRole("button", { name: "Create Persona" }).click();
    const dialog = page.getByRole("dialog", { name: "Create New Persona" });
    await dialog.getByLabel("Name *").fill("Ana Lopez");
    const styles = dialog.locator(".avatar-style");
    expect(await styles.count()).toBe(11);
    const sources = await styles.locator("img").evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).src));
    expect(new Set(sources).size).toBe(11);
    expect(picture(await dialog.locator('.avatar-style[data-style="icons"] img').getAttribute("src"))).toBe(picture(ana[0]));
    await dialog.getByRole("button", { name: "Cancel" }).click();

    const [cy] = await srcOf("Cy Seeded");
    await page.getByTestId("persona-row").filter({ hasText: "Cy Seeded" }).getByRole("button", { name: "Open menu" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    const edit = page.getByRole("dialog", { name: "Edit Persona" });
    await edit.getByLabel("Name *").fill("Cy Renamed");
    expect(picture(await edit.locator('.avatar-style[data-style="icons"] img').getAttribute("src"))).toBe(picture(cy));
    await edit.getByRole("button", { name: "Cancel" }).click();
    await page.getByTestId("persona-row").filter({ hasText: "Ana Lopez" }).first().getByRole("button", { name: "Open menu" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    const renamed = page.getByRole("dialog", { name: "Edit Persona" });
    await renamed.getByLabel("Name *").fill("Ana Renamed");
    expect(picture(await renamed.locator('.avatar-style[data-style="icons"] img').getAttribute("src"))).not.toBe(picture(ana[0]));
    expect(session.problems).toEqual([]);
  });
});

describe("persona generation", () => {
  async function startGeneration(page: Page) {
    await page.getByRole("button", { name: "Generate with AI" }).click();
    const dialog = page.getByRole("dialog", { name: "AI Persona Generator" });
    await dialog.getByLabel("Target URL *").fill("ftp://shop.example");
    await dialog.getByRole("button", { name: "Generate" }).click();
    await dialog.getByText("URL must use http:// or https://").waitFor();
    await dialog.getByLabel("Target URL *").fill("https://shop.example");
    await dialog.getByLabel("Additional Context (Optional)").fill("   ");
    await dialog.getByLabel("Number of Personas").fill("2");
    const before = (await cloud<unknown[]>(e2e, "GET", "/__fake/persona-generations")).length;
    await dialog.getByRole("button", { name: "Generate" }).click();
    await dialog.getByTestId("ai-progress").waitFor();
    const generations = await cloud<{ task_id: string; body: unknown }[]>(e2e, "GET", "/__fake/persona-generations");
    expect(generations).toHaveLength(before + 1);
    const last = generations[generations.length - 1];
    expect(last.body).toEqual({ url: "https://shop.example", num_personas: 2 });
    return { dialog, taskId: last.task_id };
  }

  it("follows the task to its end, handles a repeated completion once and saves on Done", async () => {
    const { personas } = await seed(e2e, {
      personas: [
        { name: "Gen One", archetype: "power_user", goals: ["x", "y"], technical_proficiency: "high", source: "ai_generated", is_active: false },
        { name: "Gen Two", archetype: "mobile_first", goals: ["z"], interaction_pace: "fast", source: "ai_generated", is_active: false },
      ],
    });
    const page = await personasPage();
    const { dialog, taskId } = await startGeneration(page);
    await testStatus(page, { type: "persona_generation:progress", task_id: taskId, message: "Visiting the site", percentage: 40 });
    await dialog.getByText("Visiting the site").first().waitFor();

    const since = Date.now();
    const completion = {
      type: "persona_generation:complete",
      task_id: taskId,
      status: "completed",
      message: "Done",
      percentage: 100,
      data: { persona_ids: personas.map((p) => p.id), personas_created: 2 },
    };
    await testStatus(page, completion);
    await testStatus(page, completion);
    await dialog.getByTestId("generated-personas").waitFor();
    await page.waitForTimeout(800);
    for (const p of personas) expect(await requestsTo(e2e, "GET", `/api/v1/personas/${p.id}`, since)).toBe(1);
    expect(await page.locator("[data-sonner-toast]").filter({ hasText: "Generated 2 persona(s)" }).count()).toBe(1);
    const cards = dialog.getByTestId("generated-persona");
    expect(await cards.count()).toBe(2);
    expect(await cards.first().textContent()).toContain("Power User");
    expect(await cards.first().textContent()).toContain("2 Goals");
    expect(await cards.first().textContent()).toContain("High Tech");
    expect(await cards.nth(1).textContent()).toContain("Fast Pace");

    const listed = Date.now();
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => requestsTo(e2e, "GET", "/api/v1/personas", listed)).toBeGreaterThan(0);
    expect(session.problems).toEqual([]);
  });

  it("can be closed while generating; the dialog then stops following the task", async () => {
    const { personas } = await seed(e2e, { personas: [{ name: "Late One", goals: ["x"], is_active: false }] });
    const page = await personasPage();
    const { dialog, taskId } = await startGeneration(page);
    await testStatus(page, { type: "persona_generation:progress", task_id: taskId, message: "Working", percentage: 10 });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    const since = Date.now();
    await testStatus(page, { type: "persona_generation:complete", task_id: taskId, data: { persona_ids: [personas[0].id], personas_created: 1 } });
    await page.waitForTimeout(800);
    expect(await requestsTo(e2e, "GET", `/api/v1/personas/${personas[0].id}`, since)).toBe(0);
    expect(await page.locator("[data-sonner-toast]").filter({ hasText: "Generated" }).count()).toBe(0);

    await page.getByRole("button", { name: "Generate with AI" }).click();
    const again = page.getByRole("dialog", { name: "AI Persona Generator" });
    expect(await again.getByLabel("Target URL *").inputValue()).toBe("");
    expect(await again.getByLabel("Number of Personas").inputValue()).toBe("3");
  });
});
