// A signed-in page against the fake cloud, and the cloud's test hooks, for the
// persona and execution pages.
import { afterAll, afterEach, beforeAll, inject } from "vitest";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import type { E2EInfo } from "./global-setup";
import { addFakeBridge, emitNative, type BridgeOptions } from "./fake-bridge";

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
  });
}

export interface SignedInPage {
  page: Page;
  context: BrowserContext;
  /** Page errors and refusals by the page's policy seen so far. */
  problems: string[];
}

/** Signs the demo user in, marks the agent connected and opens `path`. */
export async function openSignedIn(browser: Browser, e2e: E2EInfo, path: string, options: BridgeOptions = {}): Promise<SignedInPage> {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  await addFakeBridge(context, options);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy|Refused to/.test(m.text())) problems.push(m.text());
  });
  await page.goto(`${e2e.appUrl}/login`);
  await page.getByLabel("Email").fill(e2e.demo.email);
  await page.getByLabel("Password").fill(e2e.demo.password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByTestId("projects-page").waitFor();
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("settings-store") ?? "{}").state?.selectedProjectId);
  await page.goto(`${e2e.appUrl}${path}`);
  await emitNative(page, "control-channel:connected", null);
  return { page, context, problems };
}

export async function cloud<T = unknown>(e2e: E2EInfo, method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${e2e.cloudUrl}${path}`, {
    method,
    headers: body === undefined ? undefined : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return (await res.json()) as T;
}

export interface Seeded {
  projectId: string;
  flows: { id: string; name: string }[];
  executions: { id: string; flow_id: string }[];
  personas: { id: string; name: string }[];
}

export const seed = (e2e: E2EInfo, records: { flows?: object[]; executions?: object[]; personas?: object[] }) =>
  cloud<Seeded>(e2e, "POST", "/__fake/seed", records);

/** Requests the cloud saw since `since` (ms), matching a method and a path. */
export async function requestsTo(e2e: E2EInfo, method: string, path: string | RegExp, since = 0): Promise<number> {
  const seen = await cloud<{ method: string; path: string; at: number }[]>(e2e, "GET", "/__fake/requests");
  return seen.filter((r) => r.at >= since && r.method === method && (typeof path === "string" ? r.path === path : path.test(r.path))).length;
}

export const testStatus = (page: Page, payload: Record<string, unknown>) => emitNative(page, "test:status", payload);

/**
 * One browser for the test file and one signed-in context per test: `open`
 * signs in and opens a path; `problems` holds what the latest page reported.
 */
export function signedInPages() {
  const e2e = inject("e2e");
  let browser: Browser;
  let context: BrowserContext | null = null;
  const session = {
    e2e,
    problems: [] as string[],
    async open(path: string, options: BridgeOptions = {}): Promise<Page> {
      const opened = await openSignedIn(browser, e2e, path, options);
      context = opened.context;
      session.problems = opened.problems;
      return opened.page;
    },
  };
  beforeAll(async () => {
    browser = await launchChromium();
    // No agent is connected here: runs and generation tasks are recorded and answered, and
    // the tests play the agent's events themselves.
    await cloud(e2e, "POST", "/__test/execution/config", { drive: false });
    await cloud(e2e, "POST", "/__test/tasks/config", { drive: false });
  });
  afterAll(async () => {
    await cloud(e2e, "POST", "/__test/execution/config", { drive: true });
    await cloud(e2e, "POST", "/__test/tasks/config", { drive: true });
    await browser?.close();
  });
  afterEach(async () => {
    await context?.close();
    context = null;
  });
  return session;
}
