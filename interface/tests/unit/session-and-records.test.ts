import { describe, expect, it } from "vitest";
import { shouldRefresh } from "@/features/auth/session-refresh";
import { oauthCodeOf } from "@/features/auth/store";
import { assembleStory, categoryOf, sectionsOf, type VisualContextRow } from "@/lib/records/story";
import { isUsableImageUrl, resolveStoredObject } from "@/lib/records/signed-image";
import { pickDesktopSettings } from "@/stores/settings";
import { unwrapFlows } from "@/lib/api/flows";

describe("session refresh timing", () => {
  const now = 1_700_000_000_000;
  const inSeconds = (s: number) => (now + s * 1000) / 1000;
  it.each([
    ["expiring in 301 s", null, inSeconds(301), false],
    ["expiring in 299 s", null, inSeconds(299), true],
    ["without expiry", null, undefined, true],
    ["near expiry, 2 s after the last attempt", now - 2_000, inSeconds(10), false],
    ["near expiry, 5 s after the last attempt", now - 5_000, inSeconds(10), true],
    ["already expired", null, inSeconds(-10), true],
  ])("%s", (_name, last, expiresAt, refresh) => {
    expect(shouldRefresh(now, last, expiresAt)).toBe(refresh);
  });
});

describe("OAuth callback links", () => {
  it("reads the code and ignores links without one", () => {
    expect(oauthCodeOf("korvane://oauth/callback?code=abc&state=1")).toBe("abc");
    expect(oauthCodeOf("korvane://oauth/callback")).toBeNull();
    expect(() => oauthCodeOf("not a link")).toThrow();
  });
});

describe("settings file", () => {
  it("takes only the well-typed fields it holds", () => {
    expect(pickDesktopSettings({ theme: "dark" })).toEqual({ theme: "dark" });
    expect(pickDesktopSettings({ theme: "neon", notificationsOS: "yes", defaultTestDepth: 3, shareTelemetry: false, selectedProjectId: "p" })).toEqual({
      defaultTestDepth: 3,
      shareTelemetry: false,
    });
    expect(pickDesktopSettings(null)).toEqual({});
    expect(pickDesktopSettings([1])).toEqual({});
  });
});

describe("flow pages", () => {
  it("keeps only unwrapped wrappers when a page mixes them", () => {
    expect(unwrapFlows([{ flow: { id: "a" } }, { id: "b" }, { flow: { id: "c" } }])).toEqual([{ id: "a" }, { id: "c" }]);
    expect(unwrapFlows([{ id: "b" }, { flow: "text" }])).toEqual([{ id: "b" }, { flow: "text" }]);
  });
});

describe("discovery story", () => {
  const ctx = (over: Partial<VisualContextRow>): VisualContextRow => ({ metadata: {}, ...over });

  it.each([
    [{ parsed_context: { sections: [] }, sections: ["Hero", "Footer"] }, ["Hero", "Footer"]],
    [{ parsed_context: { sections: ["Nav"] }, sections: ["Hero"] }, ["Nav"]],
    [{ primary_section: "Main" }, ["Main"]],
    [{}, ["uncategorized"]],
  ])("sections of %j", (metadata, sections) => expect(sectionsOf(ctx({ metadata }))).toEqual(sections));

  it.each([
    ["Checkout form", "E-commerce"],
    ["User SIGN IN", "User Account"],
    ["Border layout", "E-commerce"],
    ["Search results", "Search & Filter"],
    ["Contact us", "Forms & Input"],
    ["Main menu", "Navigation"],
    ["Landing", "Other"],
  ])("%s is %s", (name, category) => expect(categoryOf(name)).toBe(category));

  it("groups contexts by section and step and counts kinds", () => {
    const contexts = [
      ctx({ metadata: { step_number: 2, sections: ["A", "B"] }, page_title: "Two", url_pattern: "/two", context_type: "landmark" }),
      ctx({ metadata: {}, context_type: "component" }),
      ctx({ metadata: { step_number: 2 }, page_title: "Later title", context_type: "component" }),
    ];
    const flow = (name: string) => ({ id: name, flow_id: name, name, status: "draft", created_at: "" });
    const story = assembleStory({ id: "s" }, contexts, [flow("Login"), flow("Landing"), flow("Cart")]);
    expect(Object.keys(story.contextsBySection)).toEqual(["A", "B", "uncategorized"]);
    expect(story.contextsByStep.map((g) => [g.stepNumber, g.pageTitle, g.pageUrl, g.contexts.length])).toEqual([
      [0, "Unknown Page", "", 1],
      [2, "Two", "/two", 2],
    ]);
    expect(Object.keys(story.flowsByCategory)).toEqual(["E-commerce", "User Account", "Other"]);
    expect(story.stats).toEqual({ totalContexts: 3, landmarkCount: 1, componentCount: 2 });
    expect(assembleStory({}, [], []).flowsByCategory).toEqual({});
  });
});

describe("stored image paths", () => {
  it.each([
    ["/screenshots/run/1.png", "screenshots", { bucket: "screenshots", objectPath: "run/1.png" }],
    ["visual-contexts/a/b.png", undefined, { bucket: "visual-contexts", objectPath: "a/b.png" }],
    ["run/1.png", undefined, { bucket: "screenshots", objectPath: "run/1.png" }],
    ["//visual-contexts/x.png", undefined, { bucket: "visual-contexts", objectPath: "x.png" }],
  ])("%s in %s", (path, bucket, target) => expect(resolveStoredObject(path, bucket)).toEqual(target));

  it.each([
    ["https://cdn/x.png", true],
    ["http://cdn/x.png", true],
    ["/object/sign/x?token=abc", true],
    ["screenshots/x.png", false],
  ])("%s usable: %s", (path, usable) => expect(isUsableImageUrl(path)).toBe(usable));
});

import { routePathOf } from "@/lib/entry-path";

describe("entry page paths", () => {
  it.each([
    ["/index.html", "/"],
    ["/projects/index.html", "/projects"],
    ["/discovery/sessions/details/index.html", "/discovery/sessions/details"],
    ["/projects", "/projects"],
    ["/404.html", "/404.html"],
    ["/", "/"],
  ])("%s → %s", (path, route) => expect(routePathOf(path)).toBe(route));
});
