// One headless chromium per test file, a fresh context per test with the fake
// native side, and the sign-in against the fake cloud.
import { afterAll, afterEach, beforeAll, inject } from "vitest";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { addFakeBridge, type BridgeOptions } from "./fake-bridge";

export const e2e = inject("e2e");

export interface Harness {
  /** Opens `path` in a fresh context; `problems` collects page errors and policy refusals. */
  open(options?: BridgeOptions, path?: string, prepare?: (context: BrowserContext) => Promise<void>): Promise<Page>;
  problems: string[];
}

export function useBrowser(): Harness {
  let browser: Browser;
  let context: BrowserContext | null = null;
  const problems: string[] = [];

  beforeAll(async () => {
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    });
  });

  afterAll(async () => {
    await browser?.close();
  });

  afterEach(async () => {
    await context?.close();
    context = null;
  });

  return {
    problems,
    async open(options = {}, path = "/login", prepare) {
      problems.length = 0;
      context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      await addFakeBridge(context, options);
      const page = await context.newPage();
      if (prepare) await prepare(context);
      page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
      page.on("console", (m) => {
        if (m.type() === "error" && /Content Security Policy|Refused to/.test(m.text())) problems.push(m.text());
      });
      await page.goto(`${e2e.appUrl}${path}`);
      return page;
    },
  };
}

export async function signIn(page: Page, password = e2e.demo.password) {
  await page.getByLabel("Email").fill(e2e.demo.email);
  await page.getByLabel("Password").fill(password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

/** Signs in and waits for the projects page inside the signed-in frame. */
export async function signInToProjects(page: Page) {
  await signIn(page);
  await page.getByTestId("projects-page").waitFor();
}
