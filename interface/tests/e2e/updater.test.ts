import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { bridgeCalls, emitNative } from "./fake-bridge";
import { signInToProjects, useBrowser } from "./harness";

const h = useBrowser();
const UPDATE = { version: "3.1.0", currentVersion: "3.0.3", date: "2026-12-01T09:00:00Z", body: "Faster uploads.\n<b>Fixes</b>" };

const dialog = (page: Page) => page.getByRole("dialog", { name: "Update Available" });

async function logged(page: Page, level?: number): Promise<string[]> {
  return (await bridgeCalls(page))
    .filter((c) => c.cmd === "plugin:log|log" && (level === undefined || c.args.level === level))
    .map((c) => String(c.args.message));
}

const progress = (page: Page, payload: unknown) => emitNative(page, "updater:progress", payload);
const finishInstall = (page: Page, error?: string) =>
  page.evaluate((e) => (window as unknown as { __fakeUpdater: { finish: (e?: string) => void } }).__fakeUpdater.finish(e), error);

async function startInstall(page: Page) {
  await dialog(page).getByRole("button", { name: "Update Now" }).click();
  await dialog(page).getByText("Downloading update...").waitFor();
  // The listener is in place once the install command was sent.
  await expect.poll(async () => (await bridgeCalls(page)).some((c) => c.cmd === "plugin:updater|download_and_install")).toBe(true);
}

describe("in-app updater", () => {
  it("offers the release with its notes, shows download progress and restarts", async () => {
    const page = await h.open({ update: UPDATE });
    await signInToProjects(page);
    const d = dialog(page);
    await d.waitFor();
    await d.getByText("A new version of Korvane QA Platform is available.").waitFor();
    expect(await d.locator("strong").textContent()).toBe("3.1.0");
    // Notes are text: markup in them is shown, not run.
    expect(await d.getByTestId("update-notes").textContent()).toBe("Faster uploads.\n<b>Fixes</b>");
    expect(await d.locator("b").count()).toBe(0);
    expect(await logged(page, 3)).toContain("Update available: 3.1.0 (current: 3.0.3)");

    await startInstall(page);
    await progress(page, { event: "Started", data: { contentLength: 1000 } });
    await progress(page, { event: "Progress", data: { chunkLength: 254 } });
    await d.getByText("25%").waitFor();
    expect(await d.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");
    await progress(page, { event: "Progress", data: { chunkLength: 500 } });
    await d.getByText("75%").waitFor();
    // No way out of the dialog while installing.
    expect(await d.getByRole("button").count()).toBe(0);
    await progress(page, { event: "Finished" });
    await d.getByText("Installing update and restarting...").waitFor();
    await finishInstall(page);
    await expect.poll(async () => (await bridgeCalls(page)).some((c) => c.cmd === "plugin:process|restart")).toBe(true);
    const info = await logged(page, 3);
    expect(info).toEqual(
      expect.arrayContaining([
        "Starting update download: v3.1.0",
        "Download started: 1000 bytes",
        "Download finished (754 bytes), installing update...",
        "Update installed successfully, relaunching app...",
      ]),
    );
    expect(h.problems).toEqual([]);
  });

  it("leads to the Applications folder when the program cannot be replaced", async () => {
    const page = await h.open({ update: UPDATE });
    await signInToProjects(page);
    await dialog(page).waitFor();
    await startInstall(page);
    await progress(page, { event: "Started", data: { contentLength: null } });
    await progress(page, { event: "Progress", data: { chunkLength: 4096 } });
    // Without a length the share stays at 0 %.
    await dialog(page).getByText("0%").waitFor();
    await finishInstall(page, "Cannot write the update beside /usr/bin/korvane: Permission denied (os error 13)");
    const d = dialog(page);
    await d.getByText("Update failed because the app is not in the Applications folder").waitFor();
    await d.getByText("To fix this and enable auto-updates:").waitFor();
    expect(await d.locator("ol li").allTextContents()).toEqual([
      'Click the "Show in Finder" button below',
      "Quit Korvane",
      "Drag the app to your Applications folder",
      "Launch Korvane from Applications",
      "Try updating again",
    ]);
    expect(await d.getByRole("button", { name: "Copy Error Details" }).count()).toBe(0);
    await d.getByRole("button", { name: "Show in Finder" }).click();
    await expect.poll(async () => (await bridgeCalls(page)).some((c) => c.cmd === "reveal_app_in_finder")).toBe(true);
    await expect.poll(() => logged(page, 3)).toContain("Revealed app in Finder for relocation");
    const failure = (await logged(page, 5)).find((m) => m.startsWith("UPDATE INSTALL FAILED"));
    expect(failure?.split("\n").slice(0, 4)).toEqual([
      "UPDATE INSTALL FAILED",
      "Version: 3.1.0",
      "Progress: 0%",
      "Error: Cannot write the update beside /usr/bin/korvane: Permission denied (os error 13)",
    ]);
    await d.getByRole("button", { name: "Close" }).click();
    await dialog(page).waitFor({ state: "hidden" });
  });

  it("copies a report of any other failure to the clipboard", async () => {
    const page = await h.open({ update: UPDATE }, "/login", async (context) => {
      await context.addInitScript(() => {
        const w = window as unknown as { __copied: string[] };
        w.__copied = [];
        Object.defineProperty(navigator, "clipboard", {
          value: { writeText: async (t: string) => void w.__copied.push(t) },
        });
      });
    });
    await signInToProjects(page);
    await dialog(page).waitFor();
    await startInstall(page);
    const refusal = "Update refused: the signature does not match the file's contents; nothing was installed";
    await finishInstall(page, refusal);
    const d = dialog(page);
    await d.getByRole("alert").getByText(refusal).waitFor();
    await d.getByRole("button", { name: "Copy Error Details" }).click();
    const copied = await page.evaluate(() => (window as unknown as { __copied: string[] }).__copied);
    expect(copied).toHaveLength(1);
    const lines = copied[0].split("\n");
    expect(lines.slice(0, 5)).toEqual(["Update Error Report", "===================", `Error: ${refusal}`, "", "Update Version: 3.1.0"]);
    expect(lines[5]).toMatch(/^Timestamp: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(lines.slice(6, 9)).toEqual(["", "Detailed Error:", JSON.stringify(refusal)]);
    expect(lines.slice(-3)).toEqual(["", "Note: Full error logs are saved in the application logs directory.", "On macOS: ~/Library/Logs/ai.korvane.desktop/"]);
    await d.getByRole("button", { name: "Close" }).click();
    await dialog(page).waitFor({ state: "hidden" });
  });

  it("keeps a failed check out of sight and logs it", async () => {
    const page = await h.open({ updateCheckError: "Could not reach the release server: error connecting to releases.korvane.ai:443" });
    await signInToProjects(page);
    await expect.poll(() => logged(page, 5)).toEqual([
      'UPDATE CHECK FAILED: Could not reach the release server: error connecting to releases.korvane.ai:443\n"Could not reach the release server: error connecting to releases.korvane.ai:443"',
    ]);
    expect(await dialog(page).count()).toBe(0);
  });

  it("opens nothing when there is no update", async () => {
    const quiet = await h.open();
    await signInToProjects(quiet);
    await expect.poll(() => logged(quiet, 3)).toContain("No update available");
    expect(await dialog(quiet).count()).toBe(0);
  });
});
