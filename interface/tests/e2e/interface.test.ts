import { describe, expect, it } from "vitest";
import { bridgeCalls, emitNative } from "./fake-bridge";
import { e2e, signIn, useBrowser } from "./harness";

const { open, problems } = useBrowser();

describe("sign-in", () => {
  it("shows the backend's text for a wrong password", async () => {
    const page = await open();
    await signIn(page, "not-the-password");
    await expect.poll(() => page.getByTestId("login-error").textContent()).toBe("Invalid login credentials");
    expect(page.url()).toBe(`${e2e.appUrl}/login`);
    expect(problems).toEqual([]);
  });

  it("lands on the projects page, keeps the session in auth.json and survives a reload", async () => {
    const page = await open();
    await signIn(page);
    await page.waitForURL(`${e2e.appUrl}/projects`);
    await page.getByTestId("projects-page").waitFor();
    const calls = await bridgeCalls(page);
    expect(calls.some((c) => c.cmd === "plugin:store|set" && c.args.path === "auth.json")).toBe(true);

    await page.reload();
    await page.getByTestId("projects-page").waitFor();
    expect(page.url()).toBe(`${e2e.appUrl}/projects`);
    await expect.poll(() => page.getByText("Demo Shop").count()).toBeGreaterThan(0);
    expect(problems).toEqual([]);
  });

  it("forgets a stored session that the backend refuses and stays on the sign-in page", async () => {
    const page = await open();
    await signIn(page);
    await page.getByTestId("projects-page").waitFor();
    await page.evaluate(() => {
      const stores = JSON.parse(sessionStorage.getItem("__fake_store__") || "{}");
      const auth = stores["auth.json"];
      const key = Object.keys(auth).find((k) => k.endsWith("-auth-token"))!;
      const session = JSON.parse(auth[key]);
      session.access_token = `${session.access_token.slice(0, -4)}AAAA`;
      auth[key] = JSON.stringify(session);
      sessionStorage.setItem("__fake_store__", JSON.stringify(stores));
    });
    await page.reload();
    await page.waitForURL(`${e2e.appUrl}/login`);
    await page.waitForTimeout(1_500);
    expect(page.url()).toBe(`${e2e.appUrl}/login`);
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
  });

  it("sends a signed-out visitor to the sign-in page and shows not-found for unknown paths", async () => {
    const page = await open({}, "/flows/details?flowId=1");
    await page.waitForURL(`${e2e.appUrl}/login`);
    await page.goto(`${e2e.appUrl}/index.html`);
    await page.waitForURL(`${e2e.appUrl}/login`);
    await page.goto(`${e2e.appUrl}/no/such/page`);
    await page.getByText("404: This page could not be found.").waitFor();
  });
});

describe("OAuth sign-in through the deep link", () => {
  it("opens the provider outside, then completes the code exchange from oauth-callback", async () => {
    const page = await open();
    await page.getByRole("button", { name: "GitHub" }).click();
    await expect.poll(async () => (await bridgeCalls(page)).filter((c) => c.cmd === "plugin:opener|open_url").length).toBe(1);
    const opened = (await bridgeCalls(page)).find((c) => c.cmd === "plugin:opener|open_url")!.args.url as string;
    const authorize = new URL(opened);
    expect(authorize.pathname).toBe("/auth/v1/authorize");
    expect(authorize.searchParams.get("provider")).toBe("github");
    expect(authorize.searchParams.get("redirect_to")).toBe("korvane://oauth/callback");

    // The system browser follows the provider back to the application's scheme.
    const answer = await fetch(opened, { redirect: "manual" });
    const callback = answer.headers.get("location")!;
    expect(callback.startsWith("korvane://oauth/callback?code=")).toBe(true);
    await emitNative(page, "oauth-callback", "korvane://oauth/callback");
    await emitNative(page, "oauth-callback", callback);
    await page.waitForURL(`${e2e.appUrl}/projects`);
    expect(problems).toEqual([]);
  });
});

describe("agent connection", () => {
  it("connects about a second after sign-in with the token fetched from the cloud", async () => {
    // Both times on the page's clock: the sign-in answer's arrival, as the page's fetch
    // sees it, and the fake bridge's record of the token request. (A time taken here, once
    // the answer has crossed over to this process, is late by however slow the machine is.)
    const page = await open({}, "/login", async (context) => {
      await context.addInitScript(() => {
        const w = window as unknown as { __signedInAt?: number };
        const pageFetch = window.fetch.bind(window);
        window.fetch = async (...args: Parameters<typeof fetch>) => {
          const res = await pageFetch(...args);
          const url = args[0] instanceof Request ? args[0].url : String(args[0]);
          if (url.includes("/auth/v1/token") && res.status === 200 && w.__signedInAt === undefined) w.__signedInAt = Date.now();
          return res;
        };
      });
    });
    await signIn(page);
    const signedInAtInPage = () => page.evaluate(() => (window as unknown as { __signedInAt?: number }).__signedInAt ?? null);
    await expect.poll(signedInAtInPage).not.toBeNull();
    const signedInAt = (await signedInAtInPage()) as number;
    await expect
      .poll(async () => (await bridgeCalls(page)).filter((c) => c.cmd === "connect_control_channel").length, { timeout: 5_000 })
      .toBe(1);
    const calls = await bridgeCalls(page);
    const connect = calls.find((c) => c.cmd === "connect_control_channel")!;
    // The projects page asks for its summaries through the same native fetch.
    const tokenRequest = calls.find((c) => c.cmd === "plugin:http|fetch" && String(c.args.url).endsWith("/api/v1/desktop/generate-token"))!;
    expect(tokenRequest.args).toMatchObject({ method: "POST", url: `${e2e.cloudUrl}/api/v1/desktop/generate-token`, body: null });

    const issued = (await (await fetch(`${e2e.cloudUrl}/__fake/desktop-tokens`)).json()) as { token: string }[];
    expect(connect.args).toEqual({ serverUrl: e2e.cloudUrl, token: issued[issued.length - 1].token });
    const delay = tokenRequest.at - signedInAt;
    expect(delay).toBeGreaterThan(800);
    expect(delay).toBeLessThan(2_500);
  });

  it("shows the Connection Error toast for control-channel:error", async () => {
    const page = await open();
    await signIn(page);
    await page.getByTestId("projects-page").waitFor();
    // The agent reports the failure of the connect that sign-in started.
    await expect
      .poll(async () => (await bridgeCalls(page)).some((c) => c.cmd === "connect_control_channel"), { timeout: 5_000 })
      .toBe(true);
    await emitNative(page, "control-channel:error", { message: "Connection refused by the cloud" });
    const toast = page.locator("[data-sonner-toast]").filter({ hasText: "Connection Error" });
    await toast.waitFor();
    expect(await toast.textContent()).toContain("Connection refused by the cloud");
    expect(await page.getByRole("button", { name: "Connection Error" }).count()).toBe(1);
  });
});

describe("sign-out", () => {
  it("disconnects the agent, clears the selected project and returns to the sign-in page", async () => {
    const page = await open();
    await signIn(page);
    await page.getByTestId("projects-page").waitFor();
    await expect
      .poll(async () => JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}").state?.selectedProjectId ?? null)
      .not.toBeNull();
    await page.getByRole("button", { name: /Demo Tester/ }).click();
    await page.getByRole("menuitem", { name: "Sign Out" }).click();
    await page.waitForURL(`${e2e.appUrl}/login`);
    const settings = JSON.parse((await page.evaluate(() => localStorage.getItem("settings-store"))) ?? "{}");
    expect(settings.state.selectedProjectId).toBeNull();
    expect((await bridgeCalls(page)).some((c) => c.cmd === "disconnect_control_channel")).toBe(true);
    const stored = await page.evaluate(() => JSON.parse(sessionStorage.getItem("__fake_store__") || "{}")["auth.json"] ?? {});
    expect(Object.keys(stored).filter((k) => k.endsWith("-auth-token"))).toEqual([]);
  });
});

describe("browser engine setup", () => {
  it("cannot be dismissed and follows the download events", async () => {
    const page = await open({ chromeInstalled: false });
    const dialog = page.getByRole("dialog", { name: "Browser Engine Setup" });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain("Korvane requires Chrome for Testing to run automated tests. This is a one-time download.");
    expect(await dialog.getByRole("button", { name: "Close" }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await dialog.isVisible()).toBe(true);

    await dialog.getByRole("button", { name: "Download Chrome for Testing" }).click();
    await dialog.getByText("Preparing download...").waitFor();
    await emitNative(page, "chrome-download-progress", {
      percentage: 42.4,
      downloadedBytes: 66_060_288,
      totalBytes: 157_286_400,
      speedMbps: 12.34,
      etaSeconds: 75,
    });
    await dialog.getByText("Downloading...").waitFor();
    const text = await dialog.textContent();
    expect(text).toContain("42%");
    expect(text).toContain("63 MB / 150 MB");
    expect(text).toContain("12.3 MB/s · 1m 15s remaining");

    await page.evaluate(() => sessionStorage.setItem("__fake_chrome__", "true"));
    const reloaded = page.waitForEvent("load");
    await emitNative(page, "chrome-download-complete", null);
    await dialog.getByText("Chrome for Testing installed successfully! Starting application...").waitFor();
    await reloaded;
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  it("shows a download failure with Try Again", async () => {
    const page = await open({ chromeInstalled: false, downloadError: "Download failed with status: 404" });
    const dialog = page.getByRole("dialog", { name: "Browser Engine Setup" });
    await dialog.getByRole("button", { name: "Download Chrome for Testing" }).click();
    await dialog.getByText("Download failed with status: 404").waitFor();
    await dialog.getByRole("button", { name: "Try Again" }).waitFor();
  });
});

describe("first-run dialogs", () => {
  it("asks for consent once and stores the choices", async () => {
    const page = await open({ consentSeen: false });
    const dialog = page.getByRole("dialog", { name: "Welcome to Korvane" });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    expect(await dialog.isVisible()).toBe(true);
    await dialog.getByLabel(/Product Analytics/).click();
    await dialog.getByRole("button", { name: "Continue" }).click();
    await page.locator("[data-sonner-toast]").filter({ hasText: "Preferences saved successfully" }).waitFor();
    await dialog.waitFor({ state: "detached" });
    const prefs = JSON.parse((await page.evaluate(() => localStorage.getItem("analytics-preferences"))) ?? "{}");
    expect(prefs).toEqual({ analyticsEnabled: false, sessionReplayEnabled: false, hasSeenConsentDialog: true });
    const calls = await bridgeCalls(page);
    expect(calls.filter((c) => c.cmd === "plugin:notification|notify").map((c) => c.args)).toEqual([
      { title: "Notifications Enabled", body: "You'll receive updates about your QA tests" },
    ]);
    await page.reload();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  it("warns about the application's location until told not to", async () => {
    const page = await open({ inApplicationsFolder: false });
    const dialog = page.getByRole("dialog", { name: "App Location Warning" });
    await dialog.waitFor();
    await dialog.getByLabel("Don't show this again").click();
    await dialog.getByRole("button", { name: "Show in Finder" }).click();
    await page.locator("[data-sonner-toast]").filter({ hasText: "Opening Finder..." }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("korvane-hide-applications-folder-warning"))).toBeNull();
    await dialog.getByRole("button", { name: "Dismiss" }).click();
    expect(await page.evaluate(() => localStorage.getItem("korvane-hide-applications-folder-warning"))).toBe("true");
    await page.reload();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect((await bridgeCalls(page)).some((c) => c.cmd === "is_in_applications_folder")).toBe(false);
  });

  it("shows the location warning once per start: not after the reload that follows the browser download", async () => {
    const page = await open({ inApplicationsFolder: false, chromeInstalled: false, consentSeen: false });
    const warning = page.getByRole("dialog", { name: "App Location Warning" });
    await warning.getByRole("button", { name: "Dismiss" }).click();
    await warning.waitFor({ state: "detached" });

    const setup = page.getByRole("dialog", { name: "Browser Engine Setup" });
    await setup.getByRole("button", { name: "Download Chrome for Testing" }).click();
    await page.evaluate(() => sessionStorage.setItem("__fake_chrome__", "true"));
    const reloaded = page.waitForEvent("load");
    await emitNative(page, "chrome-download-complete", null);
    await reloaded;
    // Every check of the new page has begun once the consent dialog is up; a moment more lets
    // their answers arrive.
    await page.getByText("Welcome to Korvane", { exact: true }).waitFor();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    expect(await page.getByText("App Location Warning").count()).toBe(0);
    expect((await bridgeCalls(page)).some((c) => c.cmd === "is_in_applications_folder")).toBe(false);

    // The next start of the agent: the same stored data, a new window.
    const next = await page.context().newPage();
    await next.goto(`${e2e.appUrl}/login`);
    await next.getByRole("dialog", { name: "App Location Warning" }).waitFor();
  });
});
