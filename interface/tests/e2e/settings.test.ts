import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { bridgeCalls, fakeProfiles, type BridgeOptions } from "./fake-bridge";
import { goInside, openHome, toast } from "./app-session";
import { launchChromium, type SignedInPage } from "./signed-in";

const e2e = inject("e2e");
let browser: Browser;
let app: SignedInPage | null = null;

beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  if (app) expect(app.problems).toEqual([]);
  await app?.context.close();
  app = null;
});

async function openSettings(options: BridgeOptions = {}, section = "tests"): Promise<Page> {
  app = await openHome(browser, e2e, options);
  await goInside(app.page, `/settings?section=${section}`);
  await app.page.getByTestId(`settings-section-${section}`).waitFor();
  return app.page;
}

const profileCalls = async (page: Page) =>
  (await bridgeCalls(page))
    .filter((c) => /browser_profile|profile_browser/.test(c.cmd) && c.cmd !== "list_browser_profiles")
    .map((c) => ({ cmd: c.cmd, args: c.args }));

describe("browser profiles", () => {
  it("creates, launches and deletes through the native commands; the manager asks before deleting, the settings page does not; a later launch uses the selection", async () => {
    const page = await openSettings();
    await page.getByText("No browser profiles yet").waitFor();
    await page.getByRole("button", { name: "Create Your First Profile" }).click();
    const manager = page.getByRole("dialog", { name: "Manage Browser Profiles" });
    await manager.getByLabel("Profile Name *").fill("  Staging login  ");
    await manager.getByLabel("Description (Optional)").fill("Admin on staging");
    await manager.getByRole("button", { name: "Create Profile" }).click();
    await toast(page, "Profile created").getByText('"Staging login" is ready to use').waitFor();
    expect(await manager.getByLabel("Profile Name *").inputValue()).toBe("");
    await manager.getByText("Your Profiles (1)").waitFor();
    const created = (await fakeProfiles(page))!.profiles[0];

    await manager.getByRole("button", { name: "Launch Browser" }).click();
    await toast(page, "Browser launched").getByText('Changes will be saved to "Staging login".', { exact: false }).waitFor();
    await manager.getByText(/Last used .* ago/).waitFor();
    await manager.getByRole("button", { name: "Delete Staging login" }).click();
    const question = page.getByRole("alertdialog", { name: "Delete Browser Profile?" });
    expect(await question.textContent()).toContain('Are you sure you want to delete "Staging login"?');
    await question.getByRole("button", { name: "Cancel" }).click();
    await question.waitFor({ state: "detached" });
    expect((await profileCalls(page)).some((c) => c.cmd === "delete_browser_profile")).toBe(false);
    await page.keyboard.press("Escape");
    await manager.waitFor({ state: "detached" });

    // The selection the discovery form stores is the profile the agent's next launch uses.
    await goInside(page, "/discovery/new");
    await page.getByRole("button", { name: /Advanced options/ }).click();
    await page.getByTestId("browser-profile-selector").click();
    await page.getByRole("option", { name: /Staging login/ }).click();
    await page.getByLabel("Start URL").fill("https://staging.example.test/");
    await page.getByRole("button", { name: "Start discovery" }).click();
    await toast(page, "AI agent started site discovery").waitFor();
    expect((await fakeProfiles(page))!.selected).toBe(created.id);

    await goInside(page, "/settings?section=tests");
    await page.getByText("Your Profiles (1)").waitFor();
    await page.getByRole("button", { name: "Delete Staging login" }).click();
    await toast(page, "Profile deleted").getByText('"Staging login" has been removed').waitFor();
    expect(await page.getByRole("alertdialog").count()).toBe(0);
    await page.getByText("No browser profiles yet").waitFor();

    expect(await profileCalls(page)).toEqual([
      { cmd: "create_browser_profile", args: { name: "Staging login", description: "Admin on staging" } },
      { cmd: "launch_profile_browser", args: { profileId: created.id } },
      { cmd: "get_selected_browser_profile", args: {} },
      { cmd: "set_selected_browser_profile", args: { profileId: created.id } },
      { cmd: "delete_browser_profile", args: { profileId: created.id } },
    ]);
    expect((await fakeProfiles(page))!.selected).toBeNull();
  });

  it("refuses a blank name before any command, and shows the fallback texts of native failures", async () => {
    const page = await openSettings({
      browserProfiles: [{ id: "0c4f5d6e-1111-4a2b-8c3d-9e8f7a6b5c4d", name: "Prod", created_at: 1_736_035_200 }],
      failures: { launch_profile_browser: "Chrome for Testing is not installed", create_browser_profile: "Profile name too long" },
    });
    await page.getByText("Created Jan 5, 2025").waitFor();
    await page.getByText("Never used").waitFor();
    await page.getByRole("button", { name: "Launch", exact: true }).click();
    await toast(page, "Failed to launch browser").getByText("Please try again").waitFor();

    await page.getByRole("button", { name: "Create Profile" }).click();
    const manager = page.getByRole("dialog", { name: "Manage Browser Profiles" });
    await manager.getByLabel("Profile Name *").fill("   ");
    expect(await manager.getByRole("button", { name: "Create Profile" }).isDisabled()).toBe(true);
    expect((await profileCalls(page)).some((c) => c.cmd === "create_browser_profile")).toBe(false);
    await manager.getByLabel("Profile Name *").fill("Any");
    await manager.getByLabel("Description (Optional)").fill("   ");
    await manager.getByRole("button", { name: "Create Profile" }).click();
    await toast(page, "Failed to create profile").getByText("Please try again").waitFor();
    expect((await profileCalls(page)).filter((c) => c.cmd === "create_browser_profile").map((c) => c.args)).toEqual([{ name: "Any", description: null }]);

    // The manager deletes once its question is answered.
    await manager.getByRole("button", { name: "Delete Prod" }).click();
    await page.getByRole("alertdialog", { name: "Delete Browser Profile?" }).getByRole("button", { name: "Delete Profile" }).click();
    await toast(page, "Profile deleted").getByText('"Prod" has been removed').waitFor();
    expect((await profileCalls(page)).filter((c) => c.cmd === "delete_browser_profile").map((c) => c.args)).toEqual([
      { profileId: "0c4f5d6e-1111-4a2b-8c3d-9e8f7a6b5c4d" },
    ]);
  });
});

describe("settings", () => {
  it("saves and resets the theme; reset clears the selected project", async () => {
    const page = await openSettings({}, "appearance");
    await page.getByRole("combobox", { name: "Theme" }).click();
    await page.getByRole("option", { name: "Dark" }).click();
    const stored = async () => JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}").state;
    expect((await stored()).theme).toBe("system");
    await page.getByRole("button", { name: "Save Changes" }).click();
    await toast(page, "Settings saved").waitFor();
    expect((await stored()).theme).toBe("dark");
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);

    expect((await stored()).selectedProjectId).not.toBeNull();
    await page.getByRole("button", { name: "Reset All Settings" }).click();
    await toast(page, "Settings reset to defaults").waitFor();
    const reset = await stored();
    expect(reset.theme).toBe("system");
    expect(reset.notificationsOS).toBe(true);
    expect(reset.shareTelemetry).toBe(true);
    // The sidebar selects the first project again.
    await expect.poll(async () => (await stored()).selectedProjectId).not.toBeNull();
  });

  it("requests the notification permission when switched on and stores the choice only on save", async () => {
    const page = await openSettings({}, "notifications");
    const stored = async () => JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}").state.notificationsOS;
    const toggle = page.getByRole("switch", { name: "Enable desktop notifications" });
    await page.getByText("Permission will be requested when you enable this setting").waitFor();
    await toggle.click();
    await toast(page, "Notifications disabled").waitFor();
    expect(await stored()).toBe(true);
    await page.getByRole("button", { name: "Save Changes" }).click();
    await expect.poll(stored).toBe(false);

    await toggle.click();
    await toast(page, "Notifications enabled!").waitFor();
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    const calls = await bridgeCalls(page);
    expect(calls.filter((c) => c.cmd === "plugin:notification|request_permission").length).toBe(1);
    // The welcome notification respects the saved setting, still off.
    expect(calls.some((c) => c.cmd === "plugin:notification|notify")).toBe(false);
    expect(await stored()).toBe(false);
    await page.getByRole("button", { name: "Save Changes" }).click();
    await expect.poll(stored).toBe(true);
  });

  it("opens the section named in the address, else the account", async () => {
    const page = await openSettings({}, "privacy");
    await page.getByText("Share anonymized telemetry").waitFor();
    await page.getByText("(powered by PostHog)", { exact: false }).waitFor();
    await goInside(page, "/settings?section=nonsense");
    await page.getByTestId("settings-section-account").waitFor();
    expect(await page.getByLabel("Name").inputValue()).toBe("Demo Tester");
    expect(await page.getByRole("button", { name: "Account" }).first().getAttribute("aria-current")).toBe("page");
  });
});
