import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { emitNative } from "./fake-bridge";
import { cloud as cloudAt, signedInPages } from "./signed-in";

const session = signedInPages();
const { e2e } = session;

interface FlowCall {
  method: string;
  path: string;
  query: string;
  body: Record<string, unknown> | null;
}

const cloud = (method: string, path: string, body?: unknown) => cloudAt<Record<string, unknown>>(e2e, method, path, body);
const flowCalls = () => cloudAt<FlowCall[]>(e2e, "GET", "/__flows/calls");
const callsTo = async (method: string, pathPart: string) =>
  (await flowCalls()).filter((c) => c.method === method && c.path.includes(pathPart));

type Seeded = { projectId: string; flows: { id: string; name: string }[]; steps: Record<string, { id: string }[]>; sessions: { id: string }[] };
const seed = (data: Record<string, unknown>) => cloudAt<Seeded>(e2e, "POST", "/__flows/seed", data);
const flowNamed = (s: Seeded, name: string) => s.flows.find((f) => f.name === name)!.id;

beforeEach(async () => {
  await cloud("POST", "/__flows/reset");
});

/** A signed-in window, agent connected, on `path`. */
const signedIn = (path: string) => session.open(path);

const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text });
const stepCards = (page: Page) => page.getByTestId("step-card");
const overviewNames = (page: Page) => page.getByTestId("overview-row").locator(".truncate").allTextContents();

const ALL_ACTION_FIELDS = [
  "action_url", "action_new_tab", "action_text", "action_clear", "action_down", "action_pages", "action_keys", "action_query",
  "action_extract_links", "action_start_from_char", "action_engine", "action_wait_for_navigation", "action_timeout",
  "action_duration", "action_condition", "action_element_appears", "action_instruction",
];

async function fillElements(page: Page) {
  const sheet = page.getByRole("dialog");
  await sheet.getByRole("tab", { name: "Target" }).click();
  await sheet.getByLabel("Element Type").fill("button");
  await sheet.getByLabel("Element Text").fill("Sign in");
  await sheet.getByLabel("Element Position").fill("below the form");
  await sheet.getByLabel("Element Label").fill("Login");
}
const ELEMENTS = { element_type: "button", element_text: "Sign in", element_position: "below the form", element_label: "Login" };
const NO_ELEMENTS = { element_type: "", element_text: "", element_position: "", element_label: "" };

interface ActionCase {
  type: string;
  fill?: (page: Page) => Promise<void>;
  /** The relevant fields as the cloud must receive them (absent keys must be absent). */
  sent: Record<string, unknown>;
  absent?: string[];
  elements?: boolean;
}

const sheetOf = (page: Page) => page.getByRole("dialog");
const ACTION_CASES: ActionCase[] = [
  {
    type: "navigate",
    fill: (p) => sheetOf(p).getByLabel("URL").fill("https://shop.test/login"),
    sent: { action_url: "https://shop.test/login", action_wait_for_navigation: true },
    absent: ["action_new_tab", "action_timeout"],
  },
  { type: "go_back", sent: { action_wait_for_navigation: true } },
  { type: "switch_tab", sent: {} },
  { type: "close_tab", sent: {} },
  { type: "click", fill: fillElements, sent: {}, elements: true },
  { type: "double_click", fill: fillElements, sent: {}, elements: true },
  { type: "right_click", fill: fillElements, sent: {}, elements: true },
  { type: "hover", fill: fillElements, sent: {}, elements: true },
  { type: "type", fill: (p) => sheetOf(p).getByLabel("Text to Type").fill("alice@shop.test"), sent: { action_text: "alice@shop.test", action_clear: true } },
  { type: "select_option", fill: (p) => sheetOf(p).getByLabel("Option to Select").fill("Canada"), sent: { action_text: "Canada" } },
  { type: "upload_file", sent: {} },
  {
    type: "send_keys",
    fill: async (p) => {
      await sheetOf(p).getByRole("button", { name: "Tab", exact: true }).click();
      await sheetOf(p).getByRole("button", { name: "Esc", exact: true }).click();
    },
    sent: { action_keys: "Tab Escape" },
  },
  { type: "submit_form", sent: {} },
  {
    type: "scroll",
    fill: async (p) => {
      await sheetOf(p).getByRole("switch", { name: "Scroll direction" }).click();
      await sheetOf(p).getByLabel("Pages to scroll").fill("2.5");
    },
    sent: { action_down: false, action_pages: 2.5 },
  },
  {
    type: "extract",
    fill: (p) => sheetOf(p).getByLabel("Extraction Query").fill("All prices"),
    sent: { action_query: "All prices", action_extract_links: false },
    absent: ["action_start_from_char"],
  },
  {
    type: "search",
    fill: async (p) => {
      await sheetOf(p).getByLabel("Search Query").fill("running shoes");
      await sheetOf(p).getByLabel("Search Engine").selectOption("bing");
    },
    sent: { action_query: "running shoes", action_engine: "bing" },
  },
  {
    type: "wait",
    fill: (p) => sheetOf(p).getByLabel("Timeout (ms)").fill("5000"),
    sent: { action_duration: 2, action_element_appears: false, action_timeout: 5000 },
    absent: ["action_condition"],
  },
  { type: "done", sent: {} },
  { type: "custom", fill: (p) => sheetOf(p).getByLabel("Instruction").fill("Drag the card onto the bin"), sent: { action_instruction: "Drag the card onto the bin" } },
];

describe("step form", () => {
  it("creates a step of every action type with the body the cloud expects", async () => {
    const s = await seed({ flows: [{ name: "Checkout" }] });
    const flowId = flowNamed(s, "Checkout");
    const page = await signedIn(`/flows?id=${flowId}`);
    await page.getByTestId("flow-panel").waitFor();
    for (const [i, c] of ACTION_CASES.entries()) {
      await page.getByRole("button", { name: "+ New Step" }).click();
      const sheet = sheetOf(page);
      await sheet.getByRole("heading", { name: "New Step" }).waitFor();
      await sheet.getByLabel("Step Name").fill(`Step of ${c.type}`);
      await sheet.getByLabel("Action Type").selectOption(c.type);
      await c.fill?.(page);
      await sheet.getByRole("button", { name: "Create Step" }).click();
      await sheet.waitFor({ state: "detached" });
      await expect.poll(() => stepCards(page).count()).toBe(i + 1);

      const [call] = (await callsTo("POST", `/flows/${flowId}/steps`)).slice(-1);
      const body = call.body!;
      expect(body, c.type).toMatchObject({
        step_number: i + 1,
        name: `Step of ${c.type}`,
        action_type: c.type,
        description: "",
        url: "",
        assertions: [],
        on_failure: "stop",
        screenshot_on_failure: true,
        ...(c.elements ? ELEMENTS : NO_ELEMENTS),
        ...c.sent,
      });
      for (const f of ALL_ACTION_FIELDS) {
        if (f in c.sent) continue;
        if (c.absent?.includes(f)) expect(f in body, `${c.type}: ${f} absent`).toBe(false);
        else expect(body[f], `${c.type}: ${f}`).toBeNull();
      }
      expect("visual_reference_id" in body).toBe(false);
    }
    expect(session.problems).toEqual([]);
  });

  it("shows the validation messages and sends nothing while one fails", async () => {
    const s = await seed({ flows: [{ name: "Login" }] });
    const flowId = flowNamed(s, "Login");
    const page = await signedIn(`/flows?id=${flowId}`);
    await page.getByRole("button", { name: "+ New Step" }).click();
    const sheet = sheetOf(page);
    const messages = () => sheet.getByRole("alert").allTextContents();
    await sheet.getByRole("button", { name: "Create Step" }).click();
    await expect.poll(messages).toEqual(["Step name is required", "URL is required"]);

    await sheet.getByLabel("Step Name").fill("Press the button");
    await sheet.getByLabel("Action Type").selectOption("click");
    await sheet.getByRole("tab", { name: "Target" }).click();
    await sheet.getByLabel("Element Text").fill("Sign in");
    await sheet.getByLabel("Element Label").fill("   ");
    await sheet.getByRole("button", { name: "Create Step" }).click();
    await expect.poll(messages).toEqual(["Element Type is required", "Element Position is required", "Element Label is required"]);

    // A type step needs no element; its text is required, and so are the parts of each check.
    await sheet.getByLabel("Action Type").selectOption("type");
    await sheet.getByRole("tab", { name: "Checks" }).click();
    await sheet.getByRole("button", { name: "Add Assertion" }).click();
    await sheet.locator("#assertion-0-description").fill(" ");
    await sheet.getByRole("button", { name: "Create Step" }).click();
    await expect.poll(messages).toEqual(["Text is required"]);
    await sheet.getByLabel("Text to Type").fill("hello");
    await sheet.getByRole("tab", { name: "Checks" }).click();
    await sheet.getByRole("button", { name: "Create Step" }).click();
    await expect.poll(messages).toEqual(["Expected value is required"]);

    await sheet.getByLabel("Action Type").selectOption("custom");
    await sheet.getByRole("tab", { name: "Action" }).click();
    await sheet.getByLabel("Instruction").fill("abc");
    await sheet.getByRole("button", { name: "Create Step" }).click();
    await expect.poll(messages).toContain("Instruction must be 5 to 1000 characters");
    expect(await callsTo("POST", "/steps")).toEqual([]);
  });
});

describe("step editor", () => {
  it("keeps the half-written step when the save fails, and a click beside the sheet does not close it", async () => {
    const s = await seed({ flows: [{ name: "Login" }] });
    const flowId = flowNamed(s, "Login");
    await cloud("POST", "/__flows/fail", { method: "POST", path: `/flows/${flowId}/steps`, status: 500 });
    const page = await signedIn(`/flows?id=${flowId}`);
    await page.getByRole("button", { name: "+ New Step" }).click();
    const sheet = sheetOf(page);
    await sheet.getByLabel("Step Name").fill("Open login");
    await sheet.getByLabel("URL").fill("https://shop.test/login");
    await sheet.getByRole("button", { name: "Create Step" }).click();
    await toast(page, "Failed to save step").waitFor();
    await page.mouse.click(20, 450);
    expect(await sheet.getByLabel("Step Name").inputValue()).toBe("Open login");
    await sheet.getByRole("button", { name: "Create Step" }).click();
    await toast(page, "Step created").waitFor();
    await sheet.waitFor({ state: "detached" });
    expect(await stepCards(page).locator(".step-name").allTextContents()).toEqual(["Open login"]);

    await page.getByRole("button", { name: "Delete step" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete Step?" });
    expect(await confirm.textContent()).toContain('Are you sure you want to delete step 1: "Open login"? This action cannot be undone.');
    await confirm.getByRole("button", { name: "Delete Step" }).click();
    await toast(page, "Step deleted").waitFor();
    await page.getByText("No steps yet. Click 'New Step' above to add the first action in this test flow.").waitFor();
  });
});

describe("flow settings edited in place", () => {
  it.each([
    ["a name of 201 characters", "Flow name", "x".repeat(201), "Flow name must be 200 characters or less"],
    ["21 tags", "Flow tags", Array.from({ length: 21 }, (_, i) => `t${i}`).join(","), "Cannot have more than 20 tags"],
    ["a tag with a blank", "Flow tags", "smoke test", "Tags must contain only letters, numbers, hyphens, and underscores"],
    ["a timeout of 999", "Flow timeout", "999", "Timeout must be at least 1 second (1000ms)"],
    ["a timeout of 600001", "Flow timeout", "600001", "Timeout cannot exceed 10 minutes (600000ms)"],
    ["a timeout in letters", "Flow timeout", "abc", "Timeout must be a valid number"],
    ["6 retries", "Max retries", "6", "Max retries cannot exceed 5"],
    ["-1 retries", "Max retries", "-1", "Max retries cannot be negative"],
    ["an ftp target URL", "Target URL", "ftp://files.test", "Please enter a valid URL starting with http:// or https://"],
  ])("%s is refused with its message and nothing is sent", async (_case, label, input, message) => {
    const s = await seed({ flows: [{ name: "Search", tags: ["smoke"], timeout_ms: 45000, validation_results: { assertion_coverage: 0.5 } }] });
    const page = await signedIn(`/flows?id=${flowNamed(s, "Search")}`);
    await page.getByRole("button", { name: `Edit ${label}` }).click();
    const field = page.getByLabel(label, { exact: true });
    await field.fill(input);
    await field.press("Enter");
    await page.getByRole("alert").filter({ hasText: message }).waitFor();
    expect(await callsTo("PUT", "/flows/")).toEqual([]);
  });

  it("saves with Enter, keeps the edit when the save fails, and Escape restores the value", async () => {
    const s = await seed({ flows: [{ name: "Search", tags: [], timeout_ms: 45000, validation_results: {} }] });
    const id = flowNamed(s, "Search");
    const page = await signedIn(`/flows?id=${id}`);
    expect(await page.getByRole("button", { name: "Edit Flow timeout" }).textContent()).toBe("45s");

    await page.getByRole("button", { name: "Edit Flow tags" }).click();
    await page.getByLabel("Flow tags", { exact: true }).fill("smoke-test,, login");
    await page.getByLabel("Flow tags", { exact: true }).press("Enter");
    await toast(page, "Flow updated").waitFor();
    expect((await callsTo("PUT", `/flows/${id}`)).map((c) => c.body)).toEqual([{ tags: ["smoke-test", "login"] }]);

    await cloud("POST", "/__flows/fail", { method: "PUT", path: `/flows/${id}`, status: 500 });
    await page.getByRole("button", { name: "Edit Flow name" }).click();
    const name = page.getByLabel("Flow name", { exact: true });
    await name.fill("Search and filter");
    await name.press("Enter");
    await toast(page, "Failed to update flow: Something went wrong on our end. Please try again later.").waitFor();
    expect(await name.inputValue()).toBe("Search and filter");
    await name.press("Escape");
    expect(await page.getByRole("button", { name: "Edit Flow name" }).textContent()).toBe("Search");
  });
});

describe("step overview", () => {
  const threeSteps = async () => {
    const s = await seed({ flows: [{ name: "Cart" }] });
    const id = flowNamed(s, "Cart");
    await seed({
      steps: {
        [id]: [
          { name: "Open shop", action_type: "navigate", action_url: "https://shop.test" },
          { name: "Add to cart", action_type: "click" },
          { name: "Open cart", action_type: "click" },
        ],
      },
    });
    return id;
  };

  it("drags step 1 onto step 3 with the keyboard and sends target position 3", async () => {
    const id = await threeSteps();
    const page = await signedIn(`/flows?id=${id}`);
    await expect.poll(() => overviewNames(page)).toEqual(["Open shop", "Add to cart", "Open cart"]);
    const handle = page.getByRole("button", { name: "Drag to reorder step 1" });
    await handle.focus();
    for (const key of ["Space", "ArrowDown", "ArrowDown", "Space"]) {
      await page.keyboard.press(key);
      await page.waitForTimeout(150);
    }
    await toast(page, "Step moved successfully").waitFor();
    const moves = await callsTo("POST", "/move");
    expect(moves.map((m) => m.body)).toEqual([{ target_position: 3 }]);
    await expect.poll(() => overviewNames(page)).toEqual(["Add to cart", "Open cart", "Open shop"]);
    await expect.poll(() => stepCards(page).locator(".step-name").allTextContents()).toEqual(["Add to cart", "Open cart", "Open shop"]);
  });

  it("rolls the order back when the cloud refuses the move", async () => {
    const id = await threeSteps();
    await cloud("POST", "/__flows/fail", { method: "POST", path: "/move", status: 500 });
    const page = await signedIn(`/flows?id=${id}`);
    await expect.poll(() => overviewNames(page)).toEqual(["Open shop", "Add to cart", "Open cart"]);
    const from = await page.getByRole("button", { name: "Drag to reorder step 3" }).boundingBox();
    const to = await page.getByRole("button", { name: "Drag to reorder step 1" }).boundingBox();
    await page.mouse.move(from!.x + from!.width / 2, from!.y + from!.height / 2);
    await page.mouse.down();
    for (let k = 1; k <= 10; k++) await page.mouse.move(from!.x + from!.width / 2, from!.y + ((to!.y - from!.y) * k) / 10 - 4);
    await page.mouse.up();
    await toast(page, "Failed to move step").waitFor();
    expect((await callsTo("POST", "/move")).map((m) => m.body)).toEqual([{ target_position: 1 }]);
    await expect.poll(() => overviewNames(page)).toEqual(["Open shop", "Add to cart", "Open cart"]);
    expect(await stepCards(page).locator(".step-name").allTextContents()).toEqual(["Open shop", "Add to cart", "Open cart"]);
  });
});

describe("step overview following the scrolling", () => {
  /** The step whose overview row is highlighted, and the steps whose cards fill at least half of the watched band. */
  const highlight = (page: Page) =>
    page.getByTestId("flow-panel").evaluate((panel) => {
      const band = panel.getBoundingClientRect();
      const top = band.top + 100;
      const bottom = band.bottom - 100;
      const inView = [...panel.querySelectorAll<HTMLElement>("[data-testid=step-card]")]
        .filter((card) => {
          const r = card.getBoundingClientRect();
          return Math.min(r.bottom, bottom) - Math.max(r.top, top) >= r.height / 2;
        })
        .map((card) => card.dataset.stepId);
      return { active: panel.querySelector<HTMLElement>(".overview-row.is-active")?.dataset.stepId ?? null, inView };
    });

  it("moves the highlight with the cards of a flow that loads its project's flows after its steps", async () => {
    const s = await seed({ flows: [{ name: "Long checkout" }] });
    const id = flowNamed(s, "Long checkout");
    const names = Array.from({ length: 10 }, (_, i) => `Checkout step ${i + 1}`);
    const seeded = await seed({ steps: { [id]: names.map((name) => ({ name, action_type: "click", description: "Press the next button." })) } });
    const stepIds = seeded.steps[id].map((st) => st.id);
    const page = await signedIn(`/flows?id=${id}`);
    await page.getByTestId("flow-panel").waitFor();
    await expect.poll(() => overviewNames(page)).toEqual(names);
    // The panel's flow belongs to a project, so its project's flows were read after its steps.
    expect((await callsTo("GET", `/projects/${s.projectId}/flows`)).length).toBeGreaterThan(0);

    // Scroll a late card, then an early one, into the middle of the panel: the highlight follows.
    for (const target of [8, 1]) {
      await page.getByTestId("step-card").nth(target).evaluate((card) => card.scrollIntoView({ block: "center" }));
      await expect
        .poll(async () => {
          const { active, inView } = await highlight(page);
          return inView.includes(stepIds[target]) && active !== null && inView.includes(active);
        }, { message: `highlight with step ${target + 1} in the middle` })
        .toBe(true);
    }

    // A click on a row of the overview centres its card in the panel.
    await page.getByTestId("overview-row").nth(5).getByRole("button", { name: /Checkout step 6/ }).click();
    const offCentre = () =>
      page.getByTestId("flow-panel").evaluate((panel, stepId) => {
        const card = panel.querySelector(`[data-testid=step-card][data-step-id="${stepId}"]`)!.getBoundingClientRect();
        const band = panel.getBoundingClientRect();
        return Math.abs(card.top + card.height / 2 - (band.top + band.height / 2));
      }, stepIds[5]);
    await expect.poll(offCentre).toBeLessThan(2);
    expect(session.problems).toEqual([]);
  });
});

describe("assertion types", () => {
  it("keeps a type this version does not know and saves the rest of the step", async () => {
    const s = await seed({ flows: [{ name: "Profile" }] });
    const id = flowNamed(s, "Profile");
    const assertions = [
      { assertion_type: "dom_snapshot_match", description: "Header unchanged", expected_value: "header.html" },
      { assertion_type: "url_not_matches", description: "Not on login", expected_value: "/login" },
    ];
    await seed({ steps: { [id]: [{ name: "Open profile", action_type: "navigate", action_url: "https://shop.test/me", assertions }] } });
    const page = await signedIn(`/flows?id=${id}`);
    const badges = stepCards(page).first().locator(".assertion-list .badge");
    await expect.poll(() => badges.allTextContents()).toEqual(["Dom Snapshot Match", "Url Not Matches"]);

    await page.getByRole("button", { name: "Edit step", exact: true }).click();
    const sheet = sheetOf(page);
    await sheet.getByLabel("Step Name").fill("Open the profile");
    await sheet.getByRole("tab", { name: "Checks" }).click();
    const typeSelect = sheet.getByLabel("Assertion Type").first();
    expect(await typeSelect.inputValue()).toBe("dom_snapshot_match");
    expect(await typeSelect.locator("option:checked").textContent()).toBe("Dom Snapshot Match");
    await sheet.getByRole("button", { name: "Update Step" }).click();
    await toast(page, "Step updated").waitFor();
    const [update] = await callsTo("PATCH", "/steps/");
    expect(update.body).toMatchObject({ name: "Open the profile", assertions });

    // Saving one field from the card sends the step back with its checks unchanged.
    await page.getByRole("button", { name: "Edit Step name" }).click();
    await page.getByLabel("Step name", { exact: true }).fill("Profile page");
    await page.getByLabel("Step name", { exact: true }).press("Enter");
    await expect.poll(async () => (await callsTo("PATCH", "/steps/")).length).toBe(2);
    const second = (await callsTo("PATCH", "/steps/"))[1];
    expect(second.body).toMatchObject({ name: "Profile page", assertions, action_url: "https://shop.test/me" });
  });
});

describe("jobs", () => {
  it("follows a flow generation from the generation page to its completion", async () => {
    const seeded = await seed({ sessions: [{ status: "completed", target_url: "https://shop.test" }] });
    // One visual context of the completed session makes the project eligible.
    await seed({ contexts: [{ discovered_in_session_id: seeded.sessions[0].id }] });

    const page = await signedIn(`/flows/generate?projectId=${seeded.projectId}`);
    await page.getByText("Ready to generate").waitFor();
    expect(await page.getByText("Project has 1 completed session with 1 visual context").count()).toBe(1);
    await page.getByRole("button", { name: "Generate Flows" }).click();
    await toast(page, "Flow generation started!").waitFor();
    await page.waitForURL(`${e2e.appUrl}/flows?projectId=${seeded.projectId}`);
    expect((await callsTo("POST", "/flows/generate")).map((c) => c.body)).toEqual([{ project_id: seeded.projectId }]);

    const task = "gen-task-1";
    await emitNative(page, "test:status", { type: "generation:progress", task_id: task, message: "Generating flows...", phase: "generation", percentage: 40 });
    const made = await seed({ flows: [{ name: "Generated login" }, { name: "Generated search" }] });
    const ids = [flowNamed(made, "Generated login"), flowNamed(made, "Generated search")];
    await emitNative(page, "test:status", {
      type: "generation:complete",
      task_id: task,
      message: "Flows generated",
      percentage: 100,
      data: { flows_generated: 2, flow_ids: ids, project_id: seeded.projectId },
    });
    await toast(page, "2 flows generated!").waitFor();
    await page.waitForURL(new RegExp(`id=${ids[0]}`));
    await page.getByRole("treeitem", { name: /Generated search/ }).waitFor();
    expect(await page.locator(".tree-row.is-highlighted").count()).toBe(2);
    // The same completion again is not acted on twice.
    await emitNative(page, "test:status", { type: "generation:complete", task_id: task, message: "Flows generated", percentage: 100, data: { flows_generated: 2, flow_ids: ids } });
    await page.waitForTimeout(300);
    expect(await toast(page, "2 flows generated!").count()).toBe(1);
  });

  it("runs the flow through the run configuration and opens the execution", async () => {
    const s = await seed({ flows: [{ name: "Search" }] });
    const id = flowNamed(s, "Search");
    const page = await signedIn(`/flows?id=${id}`);
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page.getByRole("dialog").getByRole("button", { name: /Run Test$/ }).click();
    await page.waitForURL(/\/executions\/details\?/);
    const url = new URL(page.url());
    expect(url.searchParams.get("flowId")).toBe(id);
    expect((await callsTo("POST", `/flows/${id}/execute`)).length).toBe(1);
  });

  it("starts one edge-case request per chosen type and follows a refinement to its end", async () => {
    const s = await seed({ flows: [{ name: "Signup", description: "Create an account" }] });
    const id = flowNamed(s, "Signup");
    const page = await signedIn(`/flows?id=${id}`);
    await page.getByTestId("flow-panel").waitFor();

    await page.getByRole("button", { name: "Edge Cases" }).click();
    const dialog = page.getByRole("dialog", { name: "Generate Fuzzing Variants" });
    await dialog.getByRole("checkbox", { name: "Field Length" }).click();
    await dialog.getByRole("checkbox", { name: "Boundary Values" }).click();
    await dialog.getByRole("button", { name: "2", exact: true }).click();
    await dialog.getByRole("button", { name: "Generate (2)" }).click();
    await toast(page, "Edge case generation started!").waitFor();
    expect(await toast(page, "Started 2 generation tasks. The list will update when complete.").count()).toBe(1);
    const bodies = (await callsTo("POST", "/generate-fuzzing")).map((c) => c.body);
    expect(bodies).toEqual([
      { max_scenarios: 2, parent_flow_id: id, scenario_type_focus: ["field_length"] },
      { max_scenarios: 2, parent_flow_id: id, scenario_type_focus: ["boundary_value"] },
    ]);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("flow-tree-store")))!).state.expandedNodes).toEqual([id]);

    await page.getByRole("button", { name: "Refine" }).click();
    const refine = page.getByRole("dialog", { name: "Refine Flow Definition" });
    await refine.getByLabel(/Custom instructions/).fill("  Focus on the password rules  ");
    await refine.getByRole("button", { name: "Refine" }).click();
    await toast(page, "Flow refinement started").waitFor();
    const [call] = await callsTo("POST", "/refine");
    expect(new URLSearchParams(call.query).get("custom_instructions")).toBe("Focus on the password rules");
    expect(await page.getByRole("button", { name: "Refine" }).isDisabled()).toBe(true);

    await emitNative(page, "test:status", { type: "refinement:progress", session_id: id, message: "Rewriting steps", percentage: 50 });
    await expect.poll(() => page.getByTestId("refine-progress").textContent()).toContain("Rewriting steps");
    await emitNative(page, "test:status", { type: "refinement:complete", session_id: id, message: "Done", percentage: 100 });
    await toast(page, "Flow refinement complete").waitFor();
    expect(await page.getByRole("button", { name: "Refine" }).isDisabled()).toBe(false);
  });
});

describe("flow tree", () => {
  it("keeps expanded rows after navigating away and back, and after a restart, with the search cleared", async () => {
    const s = await seed({
      flows: [
        { name: "Zebra checkout", created_at: "2026-01-01T00:00:00Z" },
        { name: "Alpha login", created_at: "2026-01-01T00:00:00Z" },
      ],
    });
    const parent = flowNamed(s, "Zebra checkout");
    const v = await seed({
      flows: [
        { name: "Checkout with empty cart", parent_flow_id: parent, created_at: "2026-01-02T00:00:00Z" },
        { name: "Checkout with XSS coupon", parent_flow_id: parent, created_at: "2026-01-03T00:00:00Z" },
        { name: "Orphan variant", parent_flow_id: "7b0f3c61-0000-4000-8000-000000000000" },
      ],
    });
    const child = flowNamed(v, "Checkout with empty cart");
    await seed({ flows: [{ name: "Empty cart on mobile", parent_flow_id: child }] });

    const page = await signedIn("/flows");
    const rows = () => page.getByRole("treeitem").locator(".tree-name").allTextContents();
    // A flow with variants sorts first; a flow whose parent is missing is not shown or counted.
    await expect.poll(rows).toEqual(["Zebra checkout", "Alpha login"]);
    expect(await page.getByTestId("flow-counts").textContent()).toBe("5 / 5");

    await page.getByRole("treeitem", { name: /Zebra checkout/ }).getByRole("button", { name: "Expand" }).click();
    await expect.poll(rows).toEqual(["Zebra checkout", "Checkout with XSS coupon", "Checkout with empty cart", "Alpha login"]);
    const row = page.getByRole("treeitem", { name: /Checkout with empty cart/ });
    await row.focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(rows).toContain("Empty cart on mobile");
    await page.getByLabel("Search flows").fill("mobile");
    await expect.poll(rows).toEqual(["Zebra checkout", "Checkout with empty cart", "Empty cart on mobile"]);

    const nav = page.getByRole("navigation", { name: "Navigation" });
    await nav.getByRole("link", { name: "Home" }).click();
    await page.getByTestId("projects-page").waitFor();
    await nav.getByRole("link", { name: "Test Flows" }).click();
    await page.getByTestId("flows-page").waitFor();
    await expect.poll(rows).toEqual(["Zebra checkout", "Checkout with empty cart", "Empty cart on mobile"]);

    await page.reload();
    await page.getByTestId("flows-page").waitFor();
    expect(await page.getByLabel("Search flows").inputValue()).toBe("");
    await expect.poll(rows).toEqual(["Zebra checkout", "Checkout with XSS coupon", "Checkout with empty cart", "Empty cart on mobile", "Alpha login"]);
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("flow-tree-store")))!);
    expect(stored).toEqual({ state: { expandedNodes: [parent, child] }, version: 0 });

    // Selecting a row puts its id in the address.
    await page.getByRole("treeitem", { name: /Alpha login/ }).press("Enter");
    await page.waitForURL(new RegExp(`id=${flowNamed(s, "Alpha login")}`));
    await page.getByTestId("flow-panel").waitFor();
    expect(await page.getByRole("button", { name: "Collapse all" }).isDisabled()).toBe(false);
    expect(await page.getByRole("button", { name: "Expand all" }).isDisabled()).toBe(true);

    // The quick navigator searches on its own and picks a flow.
    await page.getByRole("button", { name: "Quick navigate to flow" }).click();
    const quick = page.getByRole("dialog").filter({ hasText: "Navigate to Flow" });
    await quick.getByLabel("Search flows").fill("xss");
    await quick.getByRole("treeitem", { name: /Checkout with XSS coupon/ }).click();
    await page.waitForURL(new RegExp(`id=${flowNamed(v, "Checkout with XSS coupon")}`));
    expect(await page.getByLabel("Search flows").inputValue()).toBe("");

    // Deleting the shown flow drops the selection and reloads the tree.
    await page.getByRole("button", { name: "Delete flow" }).click();
    await page.getByRole("alertdialog", { name: "Delete Test Flow?" }).getByRole("button", { name: "Delete Flow" }).click();
    await toast(page, "Flow deleted").waitFor();
    await page.getByRole("heading", { name: "Select a Test Flow" }).waitFor();
    expect(new URL(page.url()).searchParams.get("id")).toBeNull();
    await expect.poll(rows).not.toContain("Checkout with XSS coupon");
    expect(session.problems).toEqual([]);
  });
});

describe("creation pages", () => {
  it("creates a flow by hand and lands on it in the library", async () => {
    const s = await seed({});
    const page = await signedIn(`/flows/new?project=${s.projectId}`);
    await page.getByRole("heading", { name: "Create Test Flow" }).waitFor();
    await expect.poll(() => page.getByTestId("new-flow-page").getByLabel("Project", { exact: true }).inputValue()).toBe(s.projectId);
    await page.getByLabel("Flow name").fill("  Password reset  ");
    await page.getByLabel("Target URL (optional)").fill("not an address");
    await page.getByRole("button", { name: "Create flow" }).click();
    await page.getByText("Please enter a valid URL (e.g., https://example.com/login)").waitFor();
    expect(await callsTo("POST", "/api/v1/flows")).toEqual([]);
    await page.getByLabel("Target URL (optional)").fill("ftp://files.shop.test/");
    await page.getByRole("button", { name: "Create flow" }).click();
    await toast(page, "Flow created! Add steps to define your test.").waitFor();
    const [created] = await callsTo("POST", "/api/v1/flows");
    expect(created.body).toEqual({ name: "Password reset", project_id: s.projectId, target_url: "ftp://files.shop.test/" });
    await page.waitForURL(/\/flows\?id=/);
    await page.getByRole("heading", { name: "Password reset" }).waitFor();
  });

  it("opens a flow named by its slug, and says so when no flow has that slug", async () => {
    const s = await seed({ flows: [{ name: "Guest checkout", flow_id: "guest-checkout" }] });
    const page = await signedIn("/flows/details?id=guest-checkout");
    await page.waitForURL(`${e2e.appUrl}/flows?id=guest-checkout`);
    await page.getByRole("heading", { name: "Guest checkout" }).waitFor();
    expect((await callsTo("GET", `/flows/${flowNamed(s, "Guest checkout")}`)).length).toBeGreaterThan(0);
    await page.goto(`${e2e.appUrl}/flows?id=no-such-flow`);
    await page.getByRole("alert").filter({ hasText: "Flow not found" }).waitFor();
  });

  it("opens a deep branch in its own dialog", async () => {
    let parent: string | undefined;
    const ids: string[] = [];
    for (const name of ["Root", "Level 1", "Level 2", "Level 3"]) {
      const s = await seed({ flows: [{ name, ...(parent ? { parent_flow_id: parent } : {}) }] });
      parent = flowNamed(s, name);
      ids.push(parent);
    }
    await seed({ flows: [{ name: "Leaf A", parent_flow_id: parent }, { name: "Leaf B", parent_flow_id: parent }] });
    const page = await signedIn("/flows");
    await page.getByRole("button", { name: "Expand all" }).click();
    await page.getByRole("button", { name: "+2 more variants..." }).click();
    const dialog = page.getByRole("dialog", { name: /Level 3/ });
    expect(await dialog.textContent()).toContain("2 nested flows in this branch");
    expect(await dialog.getByRole("tree").locator('[data-icon="cloud-snow"]').count()).toBe(3);
    await dialog.getByRole("treeitem", { name: /Leaf B/ }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Leaf B" }).waitFor();
  });
});

describe("project counts in the library", () => {
  it("offers generation once the project has discovery sessions, with the counts kept current", async () => {
    const s = await seed({});
    const page = await signedIn("/flows");
    const empty = page.getByTestId("flow-empty-state");
    await empty.getByText("Run a discovery session to capture visual context, then generate test flows from that data.").waitFor();
    await page.getByText("Run a discovery session to get started").waitFor();

    // A session started elsewhere shows on the next visit without a reload of the window.
    await seed({ sessions: [{ status: "completed", target_url: "https://shop.test" }] });
    const nav = page.getByRole("navigation", { name: "Navigation" });
    await nav.getByRole("link", { name: "Home" }).click();
    await page.getByTestId("projects-page").waitFor();
    await nav.getByRole("link", { name: "Test Flows" }).click();
    await empty.getByText("Your project has visual context from discovery sessions. Generate test flows from this data.").waitFor();
    await page.getByText("Generate flows from your discovery data").waitFor();
    await empty.getByRole("button", { name: "Run New Discovery" }).click();
    await page.waitForURL(`${e2e.appUrl}/discovery/new?project=${s.projectId}`);
  });
});

describe("without projects", () => {
  // The demo project is taken away for these tests only.
  afterEach(async () => {
    await cloud("POST", "/__flows/reset");
  });

  const withoutProjects = async (path: string) => {
    const page = await signedIn("/projects");
    await cloud("DELETE", "/__flows/projects");
    await page.goto(`${e2e.appUrl}${path}`);
    return page;
  };
  const settingsProject = (page: Page) =>
    page.evaluate(() => JSON.parse(localStorage.getItem("settings-store") ?? "{}").state?.selectedProjectId as string | undefined);

  it("asks for a project first, and shows the project created in the dialog", async () => {
    const page = await withoutProjects("/flows");
    const flowsPage = page.getByTestId("flows-page");
    const empty = page.getByTestId("flow-empty-state");
    const dialog = page.getByRole("dialog", { name: "Create project" });
    const cases = [
      { press: () => flowsPage.getByRole("button", { name: "New Flow", exact: true }).click(), says: "Create a project first to organize your flows" },
      { press: () => empty.getByRole("button", { name: "Create Manually" }).click(), says: "Create a project first to organize your flows" },
      { press: () => empty.getByRole("button", { name: "Start Discovery" }).click(), says: "Create a project first to keep discoveries organized" },
    ];
    for (const c of cases) {
      await page.reload();
      await empty.getByText("Run a discovery session to capture visual context, then generate test flows from that data.").waitFor();
      await c.press();
      await toast(page, c.says).waitFor();
      await dialog.waitFor();
      expect(new URL(page.url()).pathname, c.says).toBe("/flows");
      if (c !== cases[cases.length - 1]) {
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await dialog.waitFor({ state: "detached" });
      }
    }

    const entries = await page.evaluate(() => history.length);
    await dialog.getByLabel("Project name").fill("Checkout funnel");
    await dialog.getByRole("button", { name: "Create project" }).click();
    await toast(page, "Project created").waitFor();
    await dialog.waitFor({ state: "detached" });
    // The new project is chosen: in the address (replaced, not pushed), in the settings and for the flows.
    await expect.poll(() => new URL(page.url()).searchParams.get("projectId")).toBeTruthy();
    const projectId = new URL(page.url()).searchParams.get("projectId")!;
    expect(await page.evaluate(() => history.length)).toBe(entries);
    await expect.poll(() => settingsProject(page)).toBe(projectId);
    await expect.poll(async () => (await callsTo("GET", `/projects/${projectId}/flows`)).length).toBeGreaterThan(0);
    await page.getByTestId("flow-tree-panel").getByText("No test flows yet").waitFor();

    // The projects store holds it now, so "New Flow" leads to the manual page for it.
    await flowsPage.getByRole("button", { name: "New Flow", exact: true }).click();
    await page.waitForURL(`${e2e.appUrl}/flows/new?project=${projectId}`);
    await expect.poll(() => page.getByTestId("new-flow-page").getByLabel("Project", { exact: true }).inputValue()).toBe(projectId);
    expect(session.problems).toEqual([]);
  });

  it("creates a project from the manual flow page and files the new flow under it", async () => {
    const page = await withoutProjects("/flows/new");
    const form = page.getByTestId("new-flow-page");
    await form.getByText("Create a project to organize your flows.").waitFor();
    expect(await form.getByRole("button", { name: "Create flow" }).isDisabled()).toBe(true);

    await form.getByRole("button", { name: "Create project" }).click();
    const dialog = page.getByRole("dialog", { name: "Create project" });
    await dialog.getByLabel("Project name").fill("Onboarding");
    await dialog.getByRole("button", { name: "Create project" }).click();
    await toast(page, "Project created").waitFor();
    await dialog.waitFor({ state: "detached" });

    const choice = form.getByLabel("Project", { exact: true });
    await expect.poll(() => choice.locator("option:checked").textContent()).toBe("Onboarding");
    const projectId = await choice.inputValue();
    expect(projectId).toMatch(/^[0-9a-f-]{36}$/);
    expect(await form.getByText("Select a project").count()).toBe(0);

    await page.getByLabel("Flow name").fill("First visit");
    await form.getByRole("button", { name: "Create flow" }).click();
    await toast(page, "Flow created! Add steps to define your test.").waitFor();
    const [created] = await callsTo("POST", "/api/v1/flows");
    expect(created.body).toEqual({ name: "First visit", project_id: projectId });
    expect(session.problems).toEqual([]);
  });
});

describe("narrow window", () => {
  it("keeps the tree in a sheet that a selection closes", async () => {
    const s = await seed({ flows: [{ name: "Login" }, { name: "Search" }] });
    const page = await signedIn("/flows");
    await page.setViewportSize({ width: 700, height: 900 });
    await page.getByRole("heading", { name: "Select a Test Flow" }).waitFor();
    expect(await page.getByRole("tree").count()).toBe(0);
    await page.getByRole("button", { name: "Open flow tree" }).first().click();
    await page.getByRole("dialog").getByRole("treeitem", { name: /Search/ }).click();
    await page.waitForURL(new RegExp(`id=${flowNamed(s, "Search")}`));
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Search" }).waitFor();
  });
});
