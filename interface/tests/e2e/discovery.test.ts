import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { bridgeCalls, emitNative, fakeProfiles } from "./fake-bridge";
import { goInside, openHome, selectedProjectId, toast } from "./app-session";
import { cloud as cloudCall, launchChromium, type SignedInPage } from "./signed-in";

const e2e = inject("e2e");
let browser: Browser;
let app: SignedInPage | null = null;

/** A test hook of the fake cloud: GET without a body, POST with one. */
const cloud = <T = unknown,>(e2e: Parameters<typeof cloudCall>[0], path: string, body?: unknown) =>
  cloudCall<T>(e2e, body === undefined ? "GET" : "POST", path, body);

const PROFILE = { id: "5a0f3c8e-4b7d-4e51-9a0c-2f6d8e1b7c33", name: "Shop login", description: "Signed in as a buyer", created_at: 1_735_000_000 };

beforeAll(async () => {
  browser = await launchChromium();
  // Starts are recorded and answered here; the tests play the agent's events themselves.
  await cloud(e2e, "/__test/discovery/config", { drive: false });
});
afterAll(async () => {
  await cloud(e2e, "/__test/discovery/config", { drive: true });
  await browser?.close();
});
beforeEach(async () => {
  await cloud(e2e, "/__test/discovery/clear", {});
});
afterEach(async () => {
  if (app) expect(app.problems).toEqual([]);
  await app?.context.close();
  app = null;
});

const status = (page: Page, payload: Record<string, unknown>) =>
  emitNative(page, "test:status", { details: null, data: null, phase: null, ...payload });

describe("discovery start", () => {
  it("sends the exact body with exclusions, stores the chosen profile, follows the session live and leads to the sessions list", async () => {
    app = await openHome(browser, e2e, { browserProfiles: [PROFILE] });
    const { page } = app;
    const projectId = await selectedProjectId(page);
    await goInside(page, "/discovery/new");
    await page.getByRole("heading", { name: "Site Discovery" }).waitFor();
    // The project box describes the preselected project.
    await page.getByTestId("project-box").getByText("Demo Shop").waitFor();

    await page.getByLabel("Start URL").fill("  https://shop.example.test/start  ");
    await page.getByRole("button", { name: /Advanced options/ }).click();
    await page.getByLabel("Custom instructions").fill("   Focus on the checkout.  ");
    await page.getByLabel("Excluded URLs").fill("https://shop.example.test/a\n\nhttps://shop.example.test/b, https://shop.example.test/a\nhttps://shop.example.test/c");
    await page.getByTestId("browser-profile-selector").click();
    await page.getByPlaceholder("Search profiles...").fill("shop");
    await page.getByRole("option", { name: /Shop login/ }).click();
    await expect.poll(() => page.getByTestId("browser-profile-selector").textContent()).toContain("Shop login");
    await page.getByRole("button", { name: "Start discovery" }).click();

    await toast(page, "AI agent started site discovery").waitFor();
    const starts = await cloud<{ raw: string }[]>(e2e, "/__test/discovery/starts");
    expect(starts.map((s) => s.raw)).toEqual([
      JSON.stringify({
        url: "https://shop.example.test/start",
        project_id: projectId,
        custom_instructions: "Focus on the checkout.",
        excluded_urls: ["https://shop.example.test/a", "https://shop.example.test/b", "https://shop.example.test/c"],
      }),
    ]);
    // The profile travels to the native side, which launches the cloud's browser in it.
    const calls = await bridgeCalls(page);
    expect(calls.filter((c) => c.cmd === "set_selected_browser_profile").map((c) => c.args)).toEqual([{ profileId: PROFILE.id }]);
    expect((await fakeProfiles(page))?.selected).toBe(PROFILE.id);

    // The live view follows the agent's events.
    await page.getByRole("heading", { name: "Discovery in Progress", exact: true }).waitFor();
    await page.getByText("https://shop.example.test/start", { exact: true }).first().waitFor();
    const sessionId = await sessionIdOfLastStart(page);
    await status(page, { type: "discovery:start", session_id: sessionId, status: "running", message: "Starting discovery", percentage: 0 });
    await status(page, {
      type: "discovery:progress",
      session_id: sessionId,
      status: "running",
      message: "Clicking \"Next: All products\"",
      percentage: 40,
      details: { agent_step_count: 2 },
      data: { visual_contexts: 3 },
    });
    const card = page.getByTestId("discovery-progress");
    await card.getByText('Clicking "Next: All products"').first().waitFor();
    await emitNative(page, "screencast:frame", { session_id: sessionId, data: ONE_PIXEL_JPEG, metadata: {}, timestamp: Date.now() });
    await page.getByTestId("live-browser-view").getByRole("img", { name: "Live browser view" }).waitFor();

    // The agent closes the session's browser after the end; the finished card keeps its last frame, log and counts.
    await status(page, { type: "discovery:complete", session_id: sessionId, status: "completed", message: "Discovery complete", percentage: 100, phase: "done" });
    await emitNative(page, "test:closed", sessionId);
    await toast(page, "Discovery complete! Redirecting to sessions...").waitFor();
    const shownAt = Date.now();
    await page.waitForTimeout(200);
    expect(await page.getByTestId("live-browser-view").getByRole("img", { name: "Live browser view" }).count()).toBe(1);
    expect(await card.getByText('Clicking "Next: All products"').count()).toBeGreaterThan(0);
    expect(await card.getByText("Awaiting progress updates...").count()).toBe(0);
    expect(await card.locator(".counter-value").allTextContents()).toEqual(["2", "3"]);
    expect(await card.getByText("Ready", { exact: true }).count()).toBe(1);
    await page.waitForURL(`${e2e.appUrl}/discovery/sessions`);
    expect(Date.now() - shownAt).toBeGreaterThan(900);
  });

  it("refuses a start while a test runs on the agent, and keeps the form after a failed session", async () => {
    app = await openHome(browser, e2e);
    const { page } = app;
    await goInside(page, "/discovery/new");
    await page.getByLabel("Start URL").fill("https://shop.example.test/");
    await emitNative(page, "session:launched", "other-test");
    await page.getByRole("button", { name: "Start discovery" }).click();
    await toast(page, "A test is already running on this desktop agent.").waitFor();
    expect(await cloud<unknown[]>(e2e, "/__test/discovery/starts")).toEqual([]);
    // With the temporary default profile the native side is told null.
    await emitNative(page, "test:closed", "other-test");
    await page.getByRole("button", { name: "Start discovery" }).click();
    await page.getByRole("heading", { name: "Discovery in Progress", exact: true }).waitFor();
    expect((await bridgeCalls(page)).filter((c) => c.cmd === "set_selected_browser_profile").map((c) => c.args)).toEqual([{ profileId: null }]);
    const sessionId = await sessionIdOfLastStart(page);
    await status(page, { type: "discovery:error", session_id: sessionId, status: "failed", message: "Timeout", percentage: 10 });
    await toast(page, "Discovery failed: Timeout").waitFor();
    await page.getByRole("heading", { name: "Site Discovery" }).waitFor();
    expect(await page.getByLabel("Start URL").inputValue()).toBe("https://shop.example.test/");
  });

  it("follows a session named in the address until it fails, then shows the form and stays there", async () => {
    app = await openHome(browser, e2e);
    const { page } = app;
    const projectId = await selectedProjectId(page);
    const { ids } = await cloud<{ ids: string[] }>(e2e, "/__test/discovery/seed", { projectId, count: 1, status: "running" });
    await goInside(page, `/discovery/new?sessionId=${ids[0]}`);
    await page.getByRole("heading", { name: "Discovery in Progress", exact: true }).waitFor();
    await status(page, { type: "discovery:progress", session_id: ids[0], status: "running", message: "Opening the shop", percentage: 20 });
    await page.getByRole("button", { name: "Stop Discovery" }).waitFor();
    await status(page, { type: "discovery:error", session_id: ids[0], status: "failed", message: "Timeout", percentage: 20 });
    await toast(page, "Discovery failed: Timeout").waitFor();
    await page.getByRole("heading", { name: "Site Discovery" }).waitFor();
    await page.waitForTimeout(500);
    expect(await page.getByRole("heading", { name: "Discovery in Progress", exact: true }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Stop Discovery" }).count()).toBe(0);
    expect(new URL(page.url()).searchParams.get("sessionId")).toBe(ids[0]);
  });

  it("opens the live view at its top when the start was made from a form scrolled down", async () => {
    app = await openHome(browser, e2e);
    const { page } = app;
    await page.setViewportSize({ width: 1100, height: 560 });
    await goInside(page, "/discovery/new");
    await page.getByLabel("Start URL").fill("https://shop.example.test/");
    await page.getByRole("button", { name: /Advanced options/ }).click();
    const startButton = page.getByRole("button", { name: "Start discovery" });
    await startButton.scrollIntoViewIfNeeded();
    expect(await page.evaluate(() => window.scrollY)).toBeGreaterThan(200);

    await startButton.click();
    const title = page.getByRole("heading", { name: "Discovery in Progress", exact: true });
    await title.waitFor();
    const stop = page.getByRole("button", { name: "Stop Discovery" });
    await stop.waitFor();
    expect(await page.evaluate(() => window.scrollY)).toBe(0);
    // Both lie inside the window, not merely in the document.
    for (const shown of [title, stop]) {
      const box = (await shown.boundingBox())!;
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.y + box.height).toBeLessThanOrEqual(560);
    }
  });

  it("shows the field messages and waits for the agent's connection before a start", async () => {
    app = await openHome(browser, e2e);
    const { page } = app;
    await goInside(page, "/discovery/new");
    await page.getByLabel("Start URL").fill("not a url");
    await page.getByRole("button", { name: /Advanced options/ }).click();
    await page.getByLabel("Custom instructions").fill("x".repeat(501));
    await page.getByRole("button", { name: "Start discovery" }).click();
    await page.getByText("Please enter a valid URL (e.g., https://app.example.com)").waitFor();
    await page.getByText("Instructions must be under 500 characters").waitFor();
    await page.getByLabel("Custom instructions").fill("x".repeat(500));
    await expect.poll(() => page.getByText("Instructions must be under 500 characters").count()).toBe(0);

    await page.getByLabel("Start URL").fill("https://shop.example.test/");
    await emitNative(page, "control-channel:disconnected");
    await page.getByRole("button", { name: "Start discovery" }).click();
    await toast(page, "Connecting desktop agent...").waitFor();
    await toast(page, "Desktop agent not connected").waitFor({ timeout: 10_000 });
    expect(await cloud<unknown[]>(e2e, "/__test/discovery/starts")).toEqual([]);
  });
});

describe("discovery sessions", () => {
  it("pages 23 sessions, filters by status and search", async () => {
    app = await openHome(browser, e2e);
    const { page } = app;
    const projectId = await selectedProjectId(page);
    await cloud(e2e, "/__test/discovery/seed", { projectId, count: 21 });
    await cloud(e2e, "/__test/discovery/seed", { projectId, count: 2, status: "failed", startUrl: "https://broken.example.test/" });
    await goInside(page, "/discovery/sessions");
    await page.getByTestId("sessions-total").getByText("23 sessions total").waitFor();
    expect(await page.getByTestId("session-card").count()).toBe(10);
    expect(await page.getByTestId("paging-text").textContent()).toBe("Showing 1-10 of 23 sessions");
    expect(await page.getByRole("button", { name: /^Go to page \d+$/ }).count()).toBe(3);

    await page.getByRole("button", { name: "Go to page 2" }).click();
    await expect.poll(async () => (await listRequests(page)).some((q) => q.get("page") === "1")).toBe(true);
    await expect.poll(() => page.getByTestId("paging-text").textContent()).toBe("Showing 11-20 of 23 sessions");
    await page.getByText("Completed in 2 min").first().waitFor();

    await page.getByRole("combobox", { name: "Status" }).click();
    await page.getByRole("option", { name: "Failed" }).click();
    await expect.poll(async () => (await listRequests(page)).some((q) => q.get("status") === "failed")).toBe(true);
    const query = (await listRequests(page)).find((q) => q.get("status") === "failed")!;
    expect(query.get("page")).toBe("0");
    await expect.poll(() => page.getByTestId("session-card").count()).toBe(2);
    await page.getByTestId("sessions-total").getByText("2 sessions total").waitFor();
    expect(await page.getByTestId("paging-text").count()).toBe(0);

    await page.getByRole("combobox", { name: "Status" }).click();
    await page.getByRole("option", { name: "All Statuses" }).click();
    await page.getByLabel("Search by URL").fill("seed-7.");
    await expect.poll(() => page.getByTestId("session-card").count()).toBe(1);
    await page.getByText("https://seed-7.example.test/").waitFor();
    await page.getByLabel("Search by URL").fill("nothing-matches");
    await page.getByText("No discovery sessions found").waitFor();
    await page.getByText("Try adjusting your filters").waitFor();
  });

  it("deletes after confirmation with its toasts, and reports a failed delete", async () => {
    app = await openHome(browser, e2e);
    const { page } = app;
    const projectId = await selectedProjectId(page);
    const { ids } = await cloud<{ ids: string[] }>(e2e, "/__test/discovery/seed", { projectId, count: 2 });
    await goInside(page, "/discovery/sessions");
    await page.getByTestId("sessions-total").getByText("2 sessions total").waitFor();

    const first = page.getByTestId("session-card").first();
    await first.hover();
    await first.getByRole("button", { name: "Open menu" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Delete Discovery Session?" });
    expect(await dialog.textContent()).toContain('Are you sure you want to delete the discovery session for "https://seed-1.example.test/"?');
    expect(page.url()).toBe(`${e2e.appUrl}/discovery/sessions`);
    await dialog.getByRole("button", { name: "Delete Session" }).click();
    await toast(page, "Discovery session deleted").waitFor();
    await page.getByTestId("sessions-total").getByText("1 session total").waitFor();

    // The other session disappears behind the page's back: its delete fails.
    await fetchAsUser(page, `/api/v1/discovery/sessions/${ids[1]}`, "DELETE");
    const last = page.getByTestId("session-card").first();
    await last.hover();
    await last.getByRole("button", { name: "Open menu" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete Session" }).click();
    await toast(page, "Failed to delete session").waitFor();
  });

  it("shows a session's visual contexts in grid pages and its URL analysis", async () => {
    app = await openHome(browser, e2e);
    const { page } = app;
    const projectId = await selectedProjectId(page);
    const { ids } = await cloud<{ ids: string[] }>(e2e, "/__test/discovery/seed", { projectId, count: 1, contexts: 13, visitedUrls: 7 });
    await goInside(page, `/discovery/sessions/details?id=${ids[0]}`);
    await page.getByTestId("session-overview").getByText("Discovery Journey").waitFor();
    await page.getByText("Duration: 2 min").waitFor();
    expect(await page.getByTestId("contexts-showing").textContent()).toBe("Showing 13 of 13 contexts");
    expect(await page.getByTestId("context-tile").count()).toBe(12);
    await page.getByText("Page 1 of 2").waitFor();
    await page.getByRole("button", { name: "Next" }).click();
    await expect.poll(() => page.getByTestId("context-tile").count()).toBe(1);
    await page.getByRole("button", { name: /^Landmarks/ }).click();
    await expect.poll(() => page.getByTestId("contexts-showing").textContent()).toBe("Showing 4 of 13 contexts · Filtered by landmark");
    expect(await page.getByText("Page 1 of 2").count()).toBe(0);
    await page.getByTestId("context-tile").first().click();
    await page.getByRole("dialog").getByText("Visual Context Details").waitFor();
    await page.keyboard.press("Escape");

    await page.getByRole("tab", { name: "URL Analysis" }).click();
    const visited = page.getByTestId("url-card-visited");
    await visited.getByRole("button", { name: "Show 2 more URLs" }).waitFor();
    await visited.getByRole("button", { name: "Copy All 7 URLs" }).click();
    await toast(page, "7 URLs copied to clipboard").waitFor();
    await page.getByTestId("url-card-excluded").getByText("No URLs excluded").waitFor();
    await page.getByTestId("generate-card").getByText("This session captured 13 visual contexts.", { exact: false }).waitFor();
  });
});

const ONE_PIXEL_JPEG =
  "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=";

/** The query of every session-list request the page made (through the native HTTP plug-in). */
async function listRequests(page: Page): Promise<URLSearchParams[]> {
  return (await bridgeCalls(page))
    .filter((c) => c.cmd === "plugin:http|fetch" && String(c.args.url).includes("/sessions?"))
    .map((c) => new URL(String(c.args.url)).searchParams);
}

/** The id the cloud gave the page's last start. */
async function sessionIdOfLastStart(page: Page): Promise<string> {
  const projectId = await selectedProjectId(page);
  const list = await fetchAsUser(page, `/api/v1/projects/${projectId}/sessions?page=0&page_size=50`, "GET");
  return (list as { sessions: { id: string; started_at: string }[] }).sessions[0].id;
}

/** A REST call with the page's own access token. */
async function fetchAsUser(page: Page, path: string, method: string): Promise<unknown> {
  const token = await page.evaluate(() => {
    const stores = JSON.parse(sessionStorage.getItem("__fake_store__") || "{}");
    const auth = stores["auth.json"] ?? {};
    const key = Object.keys(auth).find((k) => k.endsWith("-auth-token"))!;
    return JSON.parse(auth[key]).access_token as string;
  });
  const res = await fetch(`${e2e.cloudUrl}${path}`, { method, headers: { Authorization: `Bearer ${token}` } });
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}
