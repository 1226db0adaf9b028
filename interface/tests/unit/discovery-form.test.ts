import { describe, expect, it } from "vitest";
import { addressParams, buildDiscoveryRequest, defaultFlowGenerationValues, flowGenerationSchema, parseExclusions } from "@/features/discovery/form";
import { durationMinutes, pagingText, totalPages } from "@/features/discovery/session-format";

const PROJECT = "0f8fad5b-d9cb-469f-a165-70867728950e";
const values = (over: Partial<typeof defaultFlowGenerationValues>) => ({ ...defaultFlowGenerationValues, url: "https://a.test", project_id: PROJECT, ...over });

describe("discovery start body", () => {
  it.each([
    ["lines, a blank line, commas and a repeat", "a\n\nb, a\nc", ["a", "b", "c"]],
    ["Windows line breaks and padding", "  x \r\n y  ", ["x", "y"]],
    ["only blanks, commas and line breaks", " ,\n , \n", []],
    ["nothing", "", []],
  ])("exclusions: %s", (_, text, expected) => {
    expect(parseExclusions(text)).toEqual(expected);
  });

  it("keeps the cloud's key order and leaves out empty optional parts", () => {
    expect(JSON.stringify(buildDiscoveryRequest(values({ url: "  https://a.test/x  ", custom_instructions: "  go  ", excluded_urls: "b\na" })))).toBe(
      `{"url":"https://a.test/x","project_id":"${PROJECT}","custom_instructions":"go","excluded_urls":["b","a"]}`,
    );
    expect(JSON.stringify(buildDiscoveryRequest(values({ custom_instructions: "   ", excluded_urls: ", ,\n" })))).toBe(
      `{"url":"https://a.test","project_id":"${PROJECT}"}`,
    );
  });

  it.each([
    ["an address with blanks around it", { url: "  https://a.test  " }, null],
    ["text that is no address", { url: "shop" }, "Please enter a valid URL (e.g., https://app.example.com)"],
    ["no project", { project_id: "" }, "Select a project to keep flows organized"],
    ["500 characters of instructions", { custom_instructions: "x".repeat(500) }, null],
    ["501 characters of instructions", { custom_instructions: "x".repeat(501) }, "Instructions must be under 500 characters"],
    ["1000 characters of exclusions", { excluded_urls: "x".repeat(1000) }, null],
    ["1001 characters of exclusions", { excluded_urls: "x".repeat(1001) }, "Keep exclusions concise (under 1000 characters)"],
  ])("validation: %s", (_, over, message) => {
    const result = flowGenerationSchema.safeParse(values(over));
    expect(result.success ? null : result.error.issues[0].message).toBe(message);
  });

  it("reads the project from the address, preferring project over projectId", () => {
    expect(addressParams(new URLSearchParams("projectId=b&project=a&sessionId=s"))).toEqual({ projectId: "a", sessionId: "s" });
    expect(addressParams(new URLSearchParams("projectId=b"))).toEqual({ projectId: "b", sessionId: null });
  });
});

describe("session list figures", () => {
  it.each([
    ["90 seconds", 90_000, 2],
    ["29 seconds", 29_000, 0],
    ["exactly half a minute", 30_000, 1],
  ])("a run of %s lasts %d min", (_, ms, minutes) => {
    const start = new Date("2025-01-05T10:00:00Z");
    expect(durationMinutes(start.toISOString(), new Date(start.getTime() + ms).toISOString())).toBe(minutes);
  });

  it("has no duration before completion", () => {
    expect(durationMinutes("2025-01-05T10:00:00Z", null)).toBeNull();
  });

  it("pages of ten", () => {
    expect(pagingText(1, 23)).toBe("Showing 11-20 of 23 sessions");
    expect(pagingText(2, 23)).toBe("Showing 21-23 of 23 sessions");
    expect([totalPages(23), totalPages(10), totalPages(0)]).toEqual([3, 1, 0]);
  });
});
