// Moving around the signed-in application without reloading it (the stores stay).
import type { Browser, Page } from "playwright-core";
import type { BridgeOptions } from "./fake-bridge";
import type { E2EInfo } from "./global-setup";
import { openSignedIn, type SignedInPage } from "./signed-in";

/** Signed in on the projects page, with the clipboard open to the page. */
export async function openHome(browser: Browser, e2e: E2EInfo, options: BridgeOptions = {}): Promise<SignedInPage> {
  const app = await openSignedIn(browser, e2e, "/projects", options);
  await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: e2e.appUrl });
  await app.page.getByTestId("projects-page").waitFor();
  return app;
}

/** Navigates inside the single-page application. */
export async function goInside(page: Page, path: string) {
  await page.evaluate((p) => {
    window.history.pushState({}, "", p);
    window.dispatchEvent(new PopStateEvent("popstate"));
  }, path);
}

export const toast = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text });

/** The project the sidebar selected. */
export const selectedProjectId = async (page: Page): Promise<string> =>
  (JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}").state?.selectedProjectId as string | null) ?? "";
