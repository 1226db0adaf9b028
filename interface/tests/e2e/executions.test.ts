import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { bridgeCalls } from "./fake-bridge";
import { cloud, requestsTo, seed, signedInPages, testStatus } from "./signed-in";

const session = signedInPages();
const { e2e } = session;
const open = session.open;

const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text });
const detailsUrl = (id: string, flowId: string) => `/executions/details?id=${id}&flowId=${flowId}`;
const ago = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();

describe("running a flow", () => {
  it("sends the chosen profile and persona, opens the new run, and stops it", async () => {
    const { flows, personas } = await seed(e2e, {
      flows: [{ name: "Checkout flow", description: "Buys one item", target_url: "https://shop.example", priority: 2, tags: ["a", "b", "c", "d", "e"] }],
      personas: [{ name: "Runner Persona", description: "Moves fast", goals: ["go"], is_active: true }],
    });
    const flow = flows[0];
    const persona = personas[0];
    await seed(e2e, {
      executions: [{ flow_id: flow.id, status: "completed", steps_total: 2, steps_passed: 2, total_duration_ms: 4_000, started_at: ago(5) }],
    });
    const page = await open("/executions", { browserProfiles: [{ id: "p-logged-in", name: "Logged in", description: "Shop account", created_at: 1 }] });
    const group = page.getByTestId("flow-group").filter({ hasText: "Checkout flow" });
    await group.waitFor();
    await group.getByRole("button", { name: "Actions" }).click();
    await page.getByRole("menuitem", { name: "Run Again" }).click();

    const dialog = page.getByRole("dialog", { name: "Run Test Flow" });
    expect(await dialog.textContent()).toContain('Configure execution options for "Checkout flow"');
    await dialog.getByTestId("browser-profile-selector").click();
    await page.getByRole("option", { name: /Logged in/ }).click();
    await dialog.getByRole("button", { name: "User Persona" }).click();
    await page.getByRole("option", { name: /Runner Persona/ }).click();
    expect(await dialog.getByRole("button", { name: "User Persona" }).textContent()).toContain("Runner Persona");
    await dialog.getByRole("button", { name: "Run Test" }).click();

    await page.waitForURL((url) => url.pathname === "/executions/details");
    const url = new URL(page.url());
    const bodies = await cloud<{ flowId: string; body: unknown }[]>(e2e, "GET", "/__fake/execute-bodies");
    expect(bodies[bodies.length - 1]).toEqual({ flowId: flow.id, body: { browser_profile_id: "p-logged-in", persona_id: persona.id } });
    expect(url.searchParams.get("flowId")).toBe(flow.id);
    const executionId = url.searchParams.get("id")!;
    expect(executionId).toBeTruthy();
    await toast(page, "Test execution started").waitFor();
    const calls = await bridgeCalls(page);
    expect(calls.filter((c) => c.cmd === "set_selected_browser_profile").map((c) => c.args)).toEqual([{ profileId: "p-logged-in" }]);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("execution-preferences-store")))!)).toEqual({
      state: { lastPersonaId: persona.id },
      version: 0,
    });

    // The new run: flow facts, live panel and the stop button.
    const details = page.getByTestId("execution-details");
    await details.waitFor();
    await page.getByTestId("live-execution-panel").waitFor();
    expect(await details.textContent()).toContain("Medium Priority");
    expect(await details.locator(".chip", { hasText: "+2" }).count()).toBe(1);
    const since = Date.now();
    await page.getByRole("button", { name: "Stop" }).click();
    await toast(page, "Execution cancelled").waitFor();
    expect(await requestsTo(e2e, "POST", `/api/v1/flows/${flow.id}/executions/${executionId}/cancel`, since)).toBe(1);
    await page.getByRole("button", { name: "Stop" }).waitFor({ state: "detached" });
    expect(await page.getByTestId("live-execution-panel").count()).toBe(0);
    expect(await details.locator(".status-badge").first().textContent()).toContain("Cancelled");

    // Running again keeps the remembered choices; the default profile sends none.
    await page.getByRole("button", { name: "Back to executions" }).click();
    await group.getByRole("button", { name: "Actions" }).click();
    await page.getByRole("menuitem", { name: "Run Again" }).click();
    await expect.poll(() => dialog.getByTestId("browser-profile-selector").textContent()).toContain("Logged in");
    await expect.poll(() => dialog.getByRole("button", { name: "User Persona" }).textContent()).toContain("Runner Persona");
    await dialog.getByTestId("browser-profile-selector").click();
    await page.getByRole("option", { name: /Default \(temporary\)/ }).click();
    await dialog.getByRole("button", { name: "Run Test" }).click();
    await page.waitForURL((u) => u.pathname === "/executions/details" && u.searchParams.get("id") !== executionId);
    const after = await cloud<{ flowId: string; body: unknown }[]>(e2e, "GET", "/__fake/execute-bodies");
    expect(after[after.length - 1]).toEqual({ flowId: flow.id, body: { persona_id: persona.id } });
    expect((await bridgeCalls(page)).filter((c) => c.cmd === "set_selected_browser_profile").map((c) => c.args)).toEqual([{ profileId: "p-logged-in" }, { profileId: null }]);
    expect(session.problems).toEqual([]);
  });

  it("opens the run configuration on its first field; the profile tooltip shows on hover or keyboard focus only", async () => {
    const { flows } = await seed(e2e, { flows: [{ name: "Focus flow" }] });
    await seed(e2e, { executions: [{ flow_id: flows[0].id, status: "completed", steps_total: 1, steps_passed: 1, started_at: ago(5) }] });
    const page = await open("/executions", { browserProfiles: [{ id: "p-1", name: "Shop login", created_at: 1 }] });
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-testid") ?? document.activeElement?.getAttribute("aria-label"));
    const tooltip = page.getByRole("tooltip").filter({ hasText: "Manage browser profiles" });
    const group = page.getByTestId("flow-group").filter({ hasText: "Focus flow" });
    await group.getByRole("button", { name: "Actions" }).click();
    await page.getByRole("menuitem", { name: "Run Again" }).click();
    const dialog = page.getByRole("dialog", { name: "Run Test Flow" });
    const picker = dialog.getByTestId("browser-profile-selector");
    await expect.poll(() => picker.textContent()).toBe("Default (temporary)");
    expect(await focused()).toBe("browser-profile-selector");
    expect(await tooltip.count()).toBe(0);

    // Tab to the manage button: keyboard focus shows its tooltip.
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("Manage browser profiles");
    await tooltip.first().waitFor();

    // After a click, focus a script gives the button (as a dialog gives its first control, or
    // hands back to its opener) shows no tooltip; the pointer resting on it does.
    await dialog.getByText("Choose a persistent profile to preserve cookies and session data during execution.").click();
    await tooltip.waitFor({ state: "detached" });
    const manage = dialog.getByRole("button", { name: "Manage browser profiles" });
    await manage.evaluate((button: HTMLElement) => button.focus());
    expect(await focused()).toBe("Manage browser profiles");
    await page.waitForTimeout(300);
    expect(await tooltip.count()).toBe(0);
    await manage.hover();
    await tooltip.first().waitFor();
    expect(session.problems).toEqual([]);
  });
});

describe("executions list", () => {
  it("groups by flow, shows live progress, and refreshes once per finished run", async () => {
    const { flows } = await seed(e2e, { flows: [{ name: "Live list flow" }] });
    const { executions } = await seed(e2e, {
      executions: [
        { flow_id: flows[0].id, status: "running", steps_total: 4, steps_passed: 1, started_at: ago(0) },
        { flow_id: flows[0].id, status: "completed", steps_total: 4, steps_passed: 4, total_duration_ms: 2_000, started_at: ago(60) },
      ],
    });
    const running = executions[0];
    const page = await open("/executions");
    const group = page.getByTestId("flow-group").filter({ hasText: "Live list flow" });
    await group.waitFor();
    expect(await group.textContent()).toContain("2 runs");
    const card = group.locator(`[data-execution-id="${running.id}"]`);
    expect(await card.getByTestId("execution-percent").textContent()).toBe("25%");
    await testStatus(page, { type: "execution:progress", execution_id: running.id, step: 3, total_steps: 4, message: "Step 3" });
    await expect.poll(() => card.getByTestId("execution-percent").textContent()).toBe("75%");

    const listPath = new RegExp(`^/api/v1/projects/[^/]+/executions$`);
    await page.waitForTimeout(300);
    const since = Date.now();
    await cloud(e2e, "PATCH", "/__fake/executions", { id: running.id, status: "completed", steps_passed: 4 });
    await testStatus(page, { type: "execution:complete", execution_id: running.id, step: 4, total_steps: 4, message: "Finished" });
    await testStatus(page, { type: "execution:complete", execution_id: running.id, step: 4, total_steps: 4, message: "Finished again" });
    await expect.poll(() => card.getByTestId("execution-percent").textContent()).toBe("100%");
    await page.waitForTimeout(800);
    expect(await requestsTo(e2e, "GET", listPath, since)).toBe(1);
  });
});

describe("execution details", () => {
  it("waits without a flow id, and reports an execution that cannot be read", async () => {
    const since = Date.now();
    const page = await open("/executions/details?id=nowhere");
    await page.getByTestId("execution-loading").waitFor();
    await page.waitForTimeout(800);
    expect(await page.getByTestId("execution-loading").count()).toBe(1);
    expect(await requestsTo(e2e, "GET", "/api/v1/flow-executions/nowhere", since)).toBe(0);

    await page.goto(`${e2e.appUrl}${detailsUrl("nowhere", "no-flow")}`);
    await page.getByRole("heading", { name: "Execution Not Found" }).waitFor();
    await toast(page, "Failed to load execution details").waitFor();
  });

  it("reloads a second after the run ends, and again after each further progress update of any job", async () => {
    const { flows } = await seed(e2e, { flows: [{ name: "Reload flow" }] });
    const { executions } = await seed(e2e, {
      executions: [{ flow_id: flows[0].id, status: "running", steps_total: 3, steps_passed: 0, started_at: ago(1) }],
    });
    const run = executions[0];
    const page = await open(detailsUrl(run.id, flows[0].id));
    await page.getByTestId("live-execution-panel").waitFor();
    await testStatus(page, {
      type: "execution:progress",
      execution_id: run.id,
      step: 1,
      total_steps: 3,
      message: "Clicking **Buy**",
      details: { action_display: "Click the *Buy* button", next_goal: "Open the cart" },
    });
    await expect.poll(() => page.getByTestId("live-percent").textContent()).toBe("33%");
    expect(await page.getByTestId("agent-progress").textContent()).toContain("Open the cart");

    const recordPath = `/api/v1/flow-executions/${run.id}`;
    const since = Date.now();
    await cloud(e2e, "PATCH", "/__fake/executions", { id: run.id, status: "completed", steps_passed: 3, total_duration_ms: 12_345 });
    // Each reload follows its update by a second.
    const reads = async (from: number) =>
      (await cloud<{ method: string; path: string; at: number }[]>(e2e, "GET", "/__fake/requests"))
        .filter((r) => r.method === "GET" && r.path === recordPath && r.at >= from)
        .map((r) => r.at);
    const ended = Date.now();
    await testStatus(page, { type: "execution:complete", execution_id: run.id, step: 3, total_steps: 3, message: "Done" });
    await expect.poll(() => reads(since), { timeout: 5_000 }).toHaveLength(1);
    expect((await reads(since))[0] - ended).toBeGreaterThanOrEqual(950);
    await page.getByTestId("live-execution-panel").waitFor({ state: "detached" });
    const others = Date.now();
    await testStatus(page, { type: "discovery:progress", session_id: "other-discovery", message: "page 1", percentage: 10 });
    await testStatus(page, { type: "execution:progress", execution_id: "other-run", step: 1, total_steps: 30, message: "other 1" });
    await testStatus(page, { type: "discovery:progress", session_id: "other-discovery", message: "page 2", percentage: 20 });
    await expect.poll(() => reads(others), { timeout: 5_000 }).toHaveLength(3);
    expect(Math.min(...(await reads(others))) - others).toBeGreaterThanOrEqual(950);
    await page.waitForTimeout(1_500);
    expect(await reads(since)).toHaveLength(4);
    expect(await page.getByTestId("execution-duration").textContent()).toBe("12.3s");
    expect(await page.getByTestId("pass-rate-centre").textContent()).toBe("100%");
  });
});

const steps = (numbers: [number, string][]) =>
  numbers.map(([n, status]) => ({
    id: `step-${n}`,
    step_id: `flow-step-${n}`,
    step_number: n,
    status,
    duration_ms: 1_200,
    page_url: "https://shop.example/cart",
    agent_action: JSON.stringify({ action: n % 2 ? "click" : "navigate" }),
  }));

describe("step inspector", () => {
  it("selects the first failure and moves with the list keys and the minimap", async () => {
    const { flows } = await seed(e2e, { flows: [{ name: "Keys flow" }] });
    const list = steps([
      [4, "passed"],
      [2, "failed"],
      [1, "passed"],
      [6, "passed"],
      [5, "failed"],
      [3, "skipped"],
    ]);
    list[0] = { ...list[0], screenshot_path: "demo/step-1.png" } as (typeof list)[number];
    list[3] = { ...list[3], screenshot_path: "demo/missing.png" } as (typeof list)[number];
    const { executions } = await seed(e2e, {
      executions: [{ flow_id: flows[0].id, status: "failed", steps_total: 6, steps_passed: 3, steps_failed: 2, step_executions: list }],
    });
    const page = await open(detailsUrl(executions[0].id, flows[0].id));
    const listbox = page.getByRole("listbox", { name: "Execution steps" });
    await listbox.waitFor();
    expect(await listbox.getByRole("option").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-step-number")))).toEqual(["1", "2", "3", "4", "5", "6"]);
    const title = page.getByTestId("step-detail-title");
    expect(await title.textContent()).toBe("Step 2");
    expect(await listbox.getByRole("option", { selected: true }).getAttribute("data-step-number")).toBe("2");
    // The detail header's status icon names the status and the duration in its tooltip.
    const indicator = page.getByTestId("step-detail").getByTestId("step-indicator");
    expect(await indicator.getAttribute("data-status")).toBe("failed");
    await indicator.hover();
    await page.getByRole("tooltip").filter({ hasText: "Failed (1s)" }).first().waitFor();

    await listbox.focus();
    const keys: [string, string][] = [
      ["n", "Step 5"],
      ["n", "Step 5"],
      ["p", "Step 2"],
      ["p", "Step 2"],
      ["End", "Step 6"],
      ["ArrowDown", "Step 6"],
      ["Home", "Step 1"],
      ["ArrowUp", "Step 1"],
      ["ArrowDown", "Step 2"],
      ["ArrowDown", "Step 3"],
      ["f", "Step 2"],
      ["x", "Step 2"],
    ];
    for (const [key, expected] of keys) {
      await page.keyboard.press(key);
      expect(await title.textContent(), `after ${key}`).toBe(expected);
    }

    await page.getByRole("button", { name: "Step 4: Passed" }).click();
    expect(await title.textContent()).toBe("Step 4");
    const shot = page.getByRole("img", { name: "Step 4 screenshot" });
    await shot.waitFor();
    const src = (await shot.getAttribute("src"))!;
    expect(src.startsWith(`${e2e.cloudUrl}/storage/v1/object/sign/screenshots/demo/step-1.png?token=`)).toBe(true);
    await expect.poll(() => shot.evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBe(1);
    expect(await listbox.locator('[data-step-number="4"]').textContent()).toContain("Navigate to URL");
    expect(await listbox.locator('[data-step-number="1"]').textContent()).toContain("Click");
    expect(await listbox.locator('[data-step-number="1"]').textContent()).toContain("shop.example");

    await page.getByRole("button", { name: "Step 6: Passed" }).click();
    await page.getByText("Failed to load screenshot").waitFor();
    expect(await page.getByRole("group", { name: "Step status minimap" }).getByRole("button").count()).toBe(6);
    expect(session.problems).toEqual([]);
  });

  it("renders hostile markdown inert: no script, no raw HTML, no beacons, only safe links", async () => {
    const beacon = (name: string) => `${e2e.cloudUrl}/beacon/${name}`;
    const corpus = [
      "# Heading **bold** ==marked==",
      "<script>window.__pwned = 1</script>",
      "[script link](javascript:window.__pwned=2)",
      "[mixed case](JaVaScRiPt:window.__pwned=3)",
      "[spaced]( javascript:window.__pwned=4)",
      "[vb](vbscript:msgbox)",
      `[data](data:text/html,<script>alert(1)</script>)`,
      "[ref link][bad]\n\n[bad]: javascript:window.__pwned=5",
      `<img src="${beacon("raw-img")}" onerror="window.__pwned=6">`,
      `![tracking pixel](${beacon("md-img")})`,
      `<iframe src="${beacon("frame")}"></iframe>`,
      `<a href="${beacon("raw-link")}" onclick="window.__pwned=7">raw anchor</a>`,
      `<style>body { background: url(${beacon("style")}) }</style>`,
      `<svg><image href="${beacon("svg")}" /></svg>`,
      `<details open ontoggle="window.__pwned=8">x</details>`,
      "[docs](https://example.com/docs) and [mail](mailto:qa@example.com) and [plain](http://example.com/plain)",
    ].join("\n\n");
    const { flows } = await seed(e2e, { flows: [{ name: "Hostile flow" }] });
    const { executions } = await seed(e2e, {
      executions: [
        {
          flow_id: flows[0].id,
          status: "running",
          steps_total: 1,
          step_executions: [
            { id: "hostile", step_id: "s", step_number: 1, status: "failed", duration_ms: 10, agent_action: corpus, agent_reasoning: `First line\n${corpus}` },
          ],
        },
      ],
    });
    const page = await open(detailsUrl(executions[0].id, flows[0].id));
    await page.getByTestId("step-action").waitFor();
    await page.getByTestId("step-reasoning").getByRole("button").click();
    await testStatus(page, { type: "execution:progress", execution_id: executions[0].id, step: 1, total_steps: 1, message: corpus, details: { agent_thoughts: corpus } });
    await page.getByTestId("agent-progress").getByText("Heading").first().waitFor();
    await page.waitForTimeout(500);

    const found = await page.evaluate(() => {
      const roots = [...document.querySelectorAll(".markdown")];
      const inside = (sel: string) => roots.flatMap((r) => [...r.querySelectorAll(sel)]);
      return {
        roots: roots.length,
        dangerous: inside("script, iframe, style, img, svg, image, object, embed, details, form, input").map((e) => e.tagName),
        handlers: inside("*").flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith("on"))),
        hrefs: [...new Set(inside("a[href]").map((a) => a.getAttribute("href")))].sort(),
        pwned: (window as unknown as { __pwned?: unknown }).__pwned ?? null,
        marks: inside("mark").length,
      };
    });
    expect(found.roots).toBeGreaterThanOrEqual(4);
    expect(found.dangerous).toEqual([]);
    expect(found.handlers).toEqual([]);
    expect(found.hrefs).toEqual(["http://example.com/plain", "https://example.com/docs", "mailto:qa@example.com"]);
    expect(found.pwned).toBeNull();
    expect(found.marks).toBeGreaterThan(0);
    expect(await requestsTo(e2e, "GET", /^\/beacon\//)).toBe(0);
    expect(session.problems).toEqual([]);
  });
});
