import { describe, expect, it } from "vitest";
import { formatBytes, formatEta } from "@/features/shell/format";
import { formatExecutionDuration } from "@/components/format-duration";
import { pageList } from "@/components/Pagination";
import { reportNotificationText } from "@/lib/notifications";
import { displayInitials, displayName, isNavActive } from "@/features/layout/user-display";

describe("download sizes and remaining time", () => {
  it.each([
    [0, "0 Bytes"],
    [512, "512 Bytes"],
    [1536, "1.5 KB"],
    [1_048_576, "1 MB"],
    [157_286_400, "150 MB"],
    [3_221_225_472, "3 GB"],
  ])("%i bytes → %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [0, "0s"],
    [59.6, "60s"],
    [61, "1m 1s"],
    [3600, "60m 0s"],
  ])("%f s → %s", (s, text) => expect(formatEta(s)).toBe(text));
});

describe("execution durations", () => {
  it.each([
    [999, "999ms"],
    [0, "0ms"],
    [1000, "1s"],
    [59_499, "59s"],
    [59_500, "1m"],
    [125_000, "2m 5s"],
    [-1, "--"],
    ["12", "--"],
    [null, "--"],
    [undefined, "--"],
    [Number.NaN, "--"],
    [Number.POSITIVE_INFINITY, "--"],
  ])("%s → %s", (ms, text) => expect(formatExecutionDuration(ms)).toBe(text));
});

describe("page list", () => {
  const E = "ellipsis" as const;
  it.each([
    [0, 7, [0, 1, 2, 3, 4, 5, 6]],
    [0, 1, [0]],
    [5, 6, [0, 1, 2, 3, 4, 5]],
    [0, 8, [0, 1, 2, 3, 4, E, 7]],
    [0, 0, []],
    [0, 20, [0, 1, 2, 3, 4, E, 19]],
    [19, 20, [0, E, 15, 16, 17, 18, 19]],
    [10, 20, [0, E, 9, 10, 11, E, 19]],
    [3, 20, [0, E, 2, 3, 4, E, 19]],
  ])("page %i of %i", (current, total, list) => expect(pageList(current, total)).toEqual(list));
});

describe("report notifications", () => {
  it.each([
    ["Weekly", "completed", "pdf", "✅ Report Ready", "Weekly (PDF) is ready to download"],
    ["Weekly", "completed", undefined, "✅ Report Ready", "Weekly is ready to download"],
    ["Weekly", "failed", "pdf", "❌ Report Failed", "Weekly generation failed"],
    ["Weekly", "running", undefined, "Report Update", "Weekly"],
  ])("%s %s %s", (title, status, format, t, body) => {
    expect(reportNotificationText(title, status, format)).toEqual({ title: t, body });
  });
});

describe("user entry and navigation", () => {
  const p = (first: string | null, last: string | null, email: string | null) => ({ first_name: first, last_name: last, email });
  it.each([
    [p("ada", null, "a@x.io"), "ada", "A"],
    [p("Ada", "Lovelace", "a@x.io"), "Ada Lovelace", "AL"],
    [p(null, null, "zed@x.io"), "zed@x.io", "Z"],
    [p(" ", null, "q@x.io"), " ", "Q"],
    [null, "Demo User", "DU"],
  ])("%j", (profile, name, initials) => {
    expect(displayName(profile)).toBe(name);
    expect(displayInitials(profile)).toBe(initials);
  });

  it.each([
    ["/discovery/sessions", "/discovery/new", true],
    ["/flows", "/flows/new", true],
    ["/flows", "/flowsfoo", false],
    ["/personas", "/personas", true],
    ["/projects", "/projectsx", false],
  ])("%s active on %s: %s", (route, path, active) => expect(isNavActive(route, path)).toBe(active));
});
