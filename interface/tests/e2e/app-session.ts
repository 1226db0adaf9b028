// Opening the built interface with the fake native side, signed in as the demo user.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import type { E2EInfo } from "./global-setup";
import { addFakeBridge, emitNative, type BridgeOptions } from "./fake-bridge";

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
}

export interface AppSession {
  context: BrowserContext;
  page: Page;
  /** Page errors and policy refusals seen so far. */
  problems: string[];
}

/** A fresh context, signed in, on the projects page, with the agent reported connected. */
export async function openSignedIn(browser: Browser, e2e: E2EInfo, options: BridgeOptions = {}): Promise<AppSession> {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: e2e.appUrl });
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
  await emitNative(page, "control-channel:connected");
  return { context, page, problems };
}

/** Navigates inside the single-page application (no reload, so the stores stay). */
export async function goInside(page: Page, path: string) {
  await page.evaluate((p) => {
    window.history.pushState({}, "", p);
    window.dispatchEvent(new PopStateEvent("popstate"));
  }, path);
}

export const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text });

export async function cloud<T = unknown>(e2e: E2EInfo, path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${e2e.cloudUrl}${path}`, {
    method: body === undefined ? "GET" : "POST",
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return (await res.json()) as T;
}

/** The project the sidebar selected (it selects the first one shortly after sign-in). */
export async function selectedProjectId(page: Page): Promise<string> {
  const read = async () =>
    (JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}").state?.selectedProjectId as string | null) ?? "";
  const end = Date.now() + 10_000;
  for (;;) {
    const id = await read();
    if (id || Date.now() > end) return id;
    await page.waitForTimeout(50);
  }
}
