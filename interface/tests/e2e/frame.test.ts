import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { bridgeCalls, emitNative } from "./fake-bridge";
import { e2e, signInToProjects, useBrowser } from "./harness";
import { goInside } from "./app-session";

const { open, problems } = useBrowser();

const connectCalls = async (page: Page) => (await bridgeCalls(page)).filter((c) => c.cmd === "connect_control_channel").length;

async function signedIn(): Promise<Page> {
  const page = await open();
  await signInToProjects(page);
  // Sign-in starts a connect about a second later; the tests then play the agent's events.
  await expect.poll(() => connectCalls(page), { timeout: 5_000 }).toBe(1);
  return page;
}

const indicator = (page: Page) => page.locator(".connection-indicator");

/** The indicator's tooltip; it stays open while the pointer rests on the dot and follows the store. */
async function tooltipText(page: Page): Promise<string> {
  const tip = page.getByTestId("connection-tooltip").first();
  if (!(await tip.isVisible())) await indicator(page).hover();
  await tip.waitFor();
  return (await tip.textContent()) ?? "";
}

describe("signed-in frame", () => {
  it("shows the brand, the navigation, the version and the user in the sidebar", async () => {
    const page = await signedIn();
    const sidebar = page.getByRole("complementary", { name: "Sidebar" });
    await sidebar.getByRole("img", { name: "Korvane Logo" }).waitFor();
    const nav = sidebar.getByRole("navigation", { name: "Navigation" });
    expect(await nav.getByRole("link").allTextContents()).toEqual(["Home", "User Personas", "Discovery Sessions", "Test Flows", "Test Executions"]);
    expect(await nav.getByRole("link", { name: "Home" }).getAttribute("aria-current")).toBe("page");
    expect(await sidebar.textContent()).toContain("Version 3.0.3");
    expect(await sidebar.textContent()).toContain("Demo Tester");

    // Each item's description opens to its right, clear of the item below it; no native
    // tooltip of the link drops over the next item.
    const flows = nav.getByRole("link", { name: "Test Flows" });
    expect(await flows.getAttribute("title")).toBeNull();
    await flows.hover();
    const tip = page.getByRole("tooltip").filter({ hasText: "Curate and refine flows" });
    await tip.waitFor();
    const [tipBox, next] = [await tip.boundingBox(), await nav.getByRole("link", { name: "Test Executions" }).boundingBox()];
    const overlaps = tipBox!.x < next!.x + next!.width && next!.x < tipBox!.x + tipBox!.width && tipBox!.y < next!.y + next!.height && next!.y < tipBox!.y + tipBox!.height;
    expect(overlaps).toBe(false);
    expect(problems).toEqual([]);
  });

  it("labels the connection for every status event and counts running test sessions", async () => {
    const page = await signedIn();
    const cases: [string, unknown, string, string, string | null][] = [
      ["control-channel:connecting", undefined, "Connecting...", "Establishing connection to server", "Connecting..."],
      ["control-channel:connected", undefined, "Connected to Server", "Real-time test communication active", null],
      ["control-channel:error", { message: "Handshake refused" }, "Connection Error", "Handshake refused", "Retry Connection"],
      ["control-channel:disconnected", undefined, "Disconnected", "Not connected to server", "Connect to Server"],
    ];
    for (const [event, payload, label, description, button] of cases) {
      await emitNative(page, event, payload);
      await expect.poll(() => indicator(page).getAttribute("aria-label")).toBe(label);
      await expect.poll(() => tooltipText(page)).toContain(label);
      expect(await tooltipText(page)).toContain(description);
      const buttons = page.getByTestId("connection-tooltip").first().getByRole("button");
      expect(await buttons.allTextContents()).toEqual(button ? [button] : []);
      if (event === "control-channel:connecting") expect(await buttons.first().isDisabled()).toBe(true);
    }

    // "Connect to Server" asks the store to connect again.
    const before = await connectCalls(page);
    await page.getByTestId("connection-tooltip").first().getByRole("button", { name: "Connect to Server" }).click();
    await expect.poll(() => connectCalls(page), { timeout: 5_000 }).toBe(before + 1);

    await emitNative(page, "control-channel:connected");
    await emitNative(page, "session:launched", "session-a");
    await emitNative(page, "session:launched", "session-b");
    await expect.poll(() => page.getByTestId("active-sessions-count").textContent()).toBe("2");
    await expect.poll(() => tooltipText(page)).toContain("2 active tests");
    await emitNative(page, "test:closed", "session-a");
    await expect.poll(() => page.getByTestId("active-sessions-count").textContent()).toBe("1");
    await expect.poll(() => tooltipText(page)).toContain("1 active test");
    expect(await tooltipText(page)).not.toContain("1 active tests");
    await emitNative(page, "control-channel:disconnected");
    await page.getByTestId("active-sessions-count").waitFor({ state: "detached" });
  });

  it("lists running discoveries in the active-operations sheet until they end", async () => {
    const page = await signedIn();
    const button = page.getByTestId("active-operations-button");
    expect(await button.textContent()).toContain("Progress Updates");
    await emitNative(page, "test:status", {
      type: "discovery:progress",
      session_id: "disc-1",
      status: "running",
      message: "Opening the shop",
      percentage: 12,
      details: { current_url: "https://shop.example.com/cart?x=1" },
    });
    await emitNative(page, "test:status", { type: "discovery:progress", session_id: "disc-1", status: "running", message: "Reading the cart", percentage: 30 });
    await expect.poll(() => button.textContent()).toContain("Progress Update1");
    await button.click();
    const sheet = page.getByRole("dialog", { name: "Progress Updates" });
    await sheet.waitFor();
    const text = await sheet.textContent();
    expect(text).toContain("1 active operation");
    expect(text).toContain("Discovery Sessions");
    // The target comes from the newest update that has one.
    expect(text).toContain("Discovering shop.example.com/cart");
    expect(text).toContain("Reading the cart");
    expect(await sheet.getByRole("link", { name: "View Details" }).getAttribute("href")).toBe("/discovery/new?sessionId=disc-1");

    await emitNative(page, "test:status", { type: "discovery:complete", session_id: "disc-1", status: "completed", message: "Done", percentage: 100 });
    await sheet.getByText("No active operations").waitFor();
    expect(await sheet.textContent()).toContain("0 active operations");
  });

  it("fits the active-operations label and its count in the sidebar's width", async () => {
    const page = await signedIn();
    const button = page.getByTestId("active-operations-button");
    /** The label's and the count's extents against the button's inner box. */
    const fit = () =>
      button.evaluate((b) => {
        const label = [...b.querySelectorAll("span")].find((el) => /^Progress Updates?$/.test(el.textContent ?? ""))!;
        const badge = b.querySelector<HTMLElement>("[data-slot=badge]");
        const box = b.getBoundingClientRect();
        const pad = parseFloat(getComputedStyle(b).paddingRight);
        const l = label.getBoundingClientRect();
        const c = badge?.getBoundingClientRect();
        return {
          text: label.textContent,
          labelWhole: label.scrollWidth <= label.clientWidth,
          buttonWhole: b.scrollWidth <= b.clientWidth,
          badgeText: badge?.textContent ?? null,
          badgeInside: !!c && c.width > 0 && c.left >= l.right && c.right <= box.right - pad + 0.5,
          labelInside: l.right <= box.right - pad + 0.5,
        };
      });
    const running = (type: string, id: string) =>
      emitNative(page, "test:status", { type, task_id: id, status: "running", message: "Working", percentage: 10 });
    // One operation, two, and fifteen (ten persona generations, the most one kind lists, and
    // five edge-case generations): the label, then the widest count.
    const stages: [number, string, () => Promise<void>][] = [
      [1, "Progress Update", () => running("persona_generation:progress", "persona-1")],
      [2, "Progress Updates", () => running("persona_generation:progress", "persona-2")],
      [15, "Progress Updates", async () => {
        for (let k = 3; k <= 10; k++) await running("persona_generation:progress", `persona-${k}`);
        for (let k = 1; k <= 5; k++) await running("fuzzing:progress", `fuzzing-${k}`);
      }],
    ];
    for (const [count, text, emit] of stages) {
      await emit();
      await expect.poll(async () => (await fit()).badgeText).toBe(String(count));
      expect(await fit()).toEqual({ text, labelWhole: true, buttonWhole: true, badgeText: String(count), badgeInside: true, labelInside: true });
    }
  });

  it("puts the sidebar toggle in the header of every page that lists it", async () => {
    const page = await signedIn();
    const projectId = await page.evaluate(() => JSON.parse(localStorage.getItem("settings-store") ?? "{}").state?.selectedProjectId as string);
    const seeded = await fetch(`${e2e.cloudUrl}/__test/discovery/seed`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ projectId, count: 1, status: "running" }),
    });
    const [sessionId] = ((await seeded.json()) as { ids: string[] }).ids;
    const sidebar = page.getByRole("complementary", { name: "Sidebar" });
    const pages: [string, string][] = [
      ["/discovery/new", "New Discovery Session"],
      [`/discovery/new?sessionId=${sessionId}`, "Discovery in Progress"],
      ["/discovery/sessions", "Discovery Sessions"],
      [`/discovery/sessions/details?id=${sessionId}`, "Discovery Session"],
      ["/flows", "Test Flows"],
      ["/flows/generate", "Generate Test Flows"],
      ["/executions", "Test Executions"],
      ["/personas", "User Personas"],
      ["/settings", "Settings"],
    ];
    try {
      for (const [path, title] of pages) {
        await goInside(page, path);
        const header = page.locator("main header").filter({ has: page.getByRole("heading", { name: title, exact: true, level: 1 }) });
        const toggle = header.getByRole("button", { name: "Toggle Sidebar" });
        await toggle.waitFor({ timeout: 10_000 });
        await toggle.click();
        await expect.poll(() => sidebar.getAttribute("data-state"), { message: path }).toBe("collapsed");
        await toggle.click();
        await expect.poll(() => sidebar.getAttribute("data-state"), { message: path }).toBe("expanded");
      }
    } finally {
      await fetch(`${e2e.cloudUrl}/__test/discovery/clear`, { method: "POST" });
    }
    expect(problems).toEqual([]);
  });

  it("selects the first project when the stored selection names none of the list", async () => {
    const page = await signedIn();
    const selected = async () =>
      JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}").state?.selectedProjectId ?? null;
    await expect.poll(selected).not.toBeNull();
    const first = await selected();
    await page.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem("settings-store") ?? "{}");
      stored.state.selectedProjectId = "a-deleted-project";
      localStorage.setItem("settings-store", JSON.stringify(stored));
    });
    await page.reload();
    await page.getByRole("combobox", { name: "Project" }).waitFor();
    await expect.poll(selected).toBe(first);
    expect(await page.getByRole("combobox", { name: "Project" }).textContent()).toBe("Demo Shop");
  });

  it("chooses the project through the searchable combobox and collapses to a rail", async () => {
    const page = await signedIn();
    const token = await page.evaluate(() => {
      const stores = JSON.parse(sessionStorage.getItem("__fake_store__") || "{}");
      const auth = stores["auth.json"];
      return JSON.parse(auth[Object.keys(auth).find((k) => k.endsWith("-auth-token"))!]).access_token as string;
    });
    // A second project, made straight in the backend, shows after a reload.
    const profile = await (
      await fetch(`${e2e.cloudUrl}/rest/v1/profiles?select=id`, { headers: { apikey: e2e.backendKey, Authorization: `Bearer ${token}` } })
    ).json();
    const made = await fetch(`${e2e.cloudUrl}/rest/v1/projects?select=*`, {
      method: "POST",
      headers: { apikey: e2e.backendKey, Authorization: `Bearer ${token}`, "Content-Type": "application/json", Prefer: "return=representation" },
      body: JSON.stringify({ name: "Billing Portal", description: null, tags: [], metadata: {}, created_by: profile[0].id }),
    });
    const [billing] = await made.json();
    try {
      await page.reload();
      const combobox = page.getByRole("combobox", { name: "Project" });
      await combobox.waitFor();
      await combobox.click();
      const search = page.getByPlaceholder("Search projects...").last();
      await search.fill("zzz");
      await page.getByText("No projects found.").waitFor();
      await search.fill("bill");
      const options = page.getByRole("option");
      expect(await options.allTextContents()).toEqual(["Billing Portal"]);
      await options.first().click();
      await expect.poll(() => combobox.textContent()).toBe("Billing Portal");
      const settings = JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}");
      expect(settings.state.selectedProjectId).toBe(billing.id);

      const sidebar = page.getByRole("complementary", { name: "Sidebar" });
      await page.getByRole("button", { name: "Toggle Sidebar" }).last().click({ force: true });
      await expect.poll(() => sidebar.getAttribute("data-state")).toBe("collapsed");
      await page.getByRole("link", { name: "Billing Portal" }).hover();
      await page.getByRole("tooltip").filter({ hasText: "Billing Portal" }).first().waitFor();
      await page.getByRole("button", { name: "Toggle Sidebar" }).first().click();
      await expect.poll(() => sidebar.getAttribute("data-state")).toBe("expanded");
    } finally {
      await fetch(`${e2e.cloudUrl}/rest/v1/projects?id=eq.${billing.id}`, {
        method: "DELETE",
        headers: { apikey: e2e.backendKey, Authorization: `Bearer ${token}` },
      });
    }
  });
});
