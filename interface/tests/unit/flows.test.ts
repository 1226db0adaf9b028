import { describe, expect, it } from "vitest";
import type { Flow } from "@/lib/api/flows";
import { buildFlowTree, countNodes, filterFlowTree, parentIds, type FlowTreeNode } from "@/features/flows/tree";
import { useFlowTreeStore } from "@/features/flows/tree-store";
import { buildStepBody, stepFieldBody, stepValues, validateStep, newStepValues } from "@/features/flows/step-model";
import { formatAssertionType, formatActionType } from "@/features/flows/vocabulary";
import { calculateFlowDepth, formatTimeout, leadingInteger, retriesRule, tagsOf, tagsRule } from "@/features/flows/flow-rules";
import { toggleScenario } from "@/features/flows/scenarios";
import { collectParameters, assertionBadgeText } from "@/features/flows/components/StepDisplay";
import { manualFlowSchema } from "@/features/flows/components/CreationPages";

const flow = (id: string, name: string, parent?: string, created = "2026-01-01T00:00:00Z"): Flow => ({
  id,
  name,
  parent_flow_id: parent ?? null,
  created_at: created,
});
const names = (nodes: FlowTreeNode[]): unknown[] => nodes.map((n) => (n.children.length ? [n.name, names(n.children)] : n.name));

describe("flow tree", () => {
  const flows = [
    flow("z", "Zeta"),
    flow("a", "alpha"),
    flow("b", "Beta"),
    flow("b1", "Beta old variant", "b", "2026-01-02T00:00:00Z"),
    flow("b2", "Beta new variant", "b", "2026-01-05T00:00:00Z"),
    flow("b21", "Grandchild mobile", "b2"),
    flow("z1", "Zeta variant", "z"),
    flow("lost", "Lost variant", "missing"),
  ];

  it("puts roots with variants first, sorts by name, children newest first, drops orphans", () => {
    const tree = buildFlowTree(flows);
    expect(names(tree)).toEqual([
      ["Beta", [["Beta new variant", ["Grandchild mobile"]], "Beta old variant"]],
      ["Zeta", ["Zeta variant"]],
      "alpha",
    ]);
    expect(countNodes(tree)).toBe(7);
    expect(parentIds(tree)).toEqual(["b", "b2", "z"]);
  });

  it.each([
    ["beta", [["Beta", [["Beta new variant", ["Grandchild mobile"]], "Beta old variant"]]]],
    ["  MOBILE ", [["Beta", [["Beta new variant", ["Grandchild mobile"]]]]]],
    ["   ", null],
    ["nothing like it", []],
  ])("search %j", (query, expected) => {
    const tree = buildFlowTree(flows);
    expect(names(filterFlowTree(tree, query))).toEqual(expected ?? names(tree));
  });

  it("store keeps expansion order without duplicates and persists only the expanded list", () => {
    const s = useFlowTreeStore.getState();
    s.reset();
    s.toggleExpanded("a");
    s.expandNode("b");
    s.expandNode("a");
    s.expandAll(["c", "b", "d"]);
    s.collapseNode("c");
    s.toggleExpanded("a");
    s.setSearchQuery("login");
    expect(useFlowTreeStore.getState().expandedNodes).toEqual(["b", "d"]);
    expect(JSON.parse(localStorage.getItem("flow-tree-store")!)).toEqual({ state: { expandedNodes: ["b", "d"] }, version: 0 });
    s.collapseAll();
    expect(useFlowTreeStore.getState().expandedNodes).toEqual([]);
  });

  it("depth counts the ancestors found, at most the limit", () => {
    const chain = new Map<string, Record<string, unknown>>();
    for (let i = 1; i <= 12; i++) chain.set(`f${i}`, { parent_flow_id: i < 12 ? `f${i + 1}` : null });
    expect(calculateFlowDepth({ parent_flow_id: null }, chain)).toBe(0);
    expect(calculateFlowDepth({ parent_flow_id: "f8" }, chain)).toBe(5);
    expect(calculateFlowDepth({ parent_flow_id: "f1" }, chain)).toBe(10);
    expect(calculateFlowDepth({ parent_flow_id: "gone" }, chain)).toBe(0);
  });
});

describe("step vocabulary and form", () => {
  it("names assertion and action types", () => {
    expect(formatAssertionType("url_not_matches")).toBe("URL does NOT match");
    expect(formatAssertionType("dom_snapshot")).toBe("Dom Snapshot");
    // The card badge spells the type's own words, unlike the form's label.
    expect(assertionBadgeText("url_not_matches")).toBe("Url Not Matches");
    expect(assertionBadgeText("custom")).toBe("Custom");
    expect(assertionBadgeText(undefined)).toBe("Custom");
    expect(formatActionType("double_click")).toBe("Double Click");
    expect(formatActionType("")).toBe("Action");
  });

  it("opens an existing step with its type's defaults overlaid by what the step holds", () => {
    const values = stepValues({
      name: "Scroll",
      action_type: "scroll",
      action_down: false,
      action_url: null,
      assertions: [{ description: "d" }],
    });
    expect(values.action).toEqual({ action_down: false, action_pages: 1 });
    expect(values.assertions).toEqual([{ assertion_type: "custom", description: "d", expected_value: "" }]);
    expect(values.description).toBe("");
  });

  it("switching navigate to click clears the old parameters as null", () => {
    const step = { id: "s1", step_number: 2, action_type: "navigate", action_url: "https://a.test", visual_reference_id: "vr-1", on_failure: "continue" };
    const values = { ...stepValues(step), action_type: "click", action: {}, element_type: "button", element_text: "Go", element_position: "top", element_label: "Go" };
    const body = buildStepBody(values, step, 2);
    expect(body.action_url).toBeNull();
    expect(body.action_wait_for_navigation).toBeNull();
    expect(Object.keys(body).filter((k) => k.startsWith("action_") && k !== "action_type" && body[k] === null)).toHaveLength(17);
    expect(body).toMatchObject({ visual_reference_id: "vr-1", on_failure: "continue", screenshot_on_failure: true, step_number: 2 });
  });

  it("a wait step keeps its hidden duration; false and 0 are sent", () => {
    const values = { ...newStepValues(), name: "Wait", action_type: "wait", action: { action_duration: 0, action_element_appears: true, action_condition: "spinner gone" } };
    const body = buildStepBody(values, undefined, 1);
    expect(body).toMatchObject({ action_duration: 0, action_element_appears: true, action_condition: "spinner gone", on_failure: "stop" });
    expect("action_timeout" in body).toBe(false);
  });

  it.each([
    ["click with a blank element field", { action_type: "click", element_type: "a", element_text: "b", element_position: " ", element_label: "d" }, { element_position: "Element Position is required" }],
    ["type without elements", { action_type: "type", action: { action_text: "hi" } }, {}],
    ["a single-blank assertion description", { action_type: "done", assertions: [{ assertion_type: "text_visible", description: " ", expected_value: "x" }] }, {}],
    ["an assertion type outside the vocabulary", { action_type: "done", assertions: [{ assertion_type: "new_kind", description: "d", expected_value: "x" }] }, { "assertions.0.assertion_type": "Select a valid assertion type" }],
    ["a wait of 61 seconds", { action_type: "wait", action: { action_duration: 61 } }, { action_duration: "Duration must be from 0 to 60 seconds, in steps of 0.5" }],
    ["a navigate timeout of 500", { action_type: "navigate", action: { action_url: "https://a.test", action_timeout: 500 } }, { action_timeout: "Timeout must be a whole number from 1000 to 60000" }],
    ["an unlisted action type without instruction", { action_type: "drag_drop", action: {} }, { action_instruction: "Instruction is required" }],
  ])("%s", (_name, patch, errors) => {
    expect(validateStep({ ...newStepValues(), name: "n", ...patch })).toEqual(errors);
  });

  it("keeps an unknown assertion type the step already had", () => {
    const values = { ...newStepValues(), name: "n", action_type: "done", assertions: [{ assertion_type: "new_kind", description: "d", expected_value: "x" }] };
    expect(validateStep(values, ["new_kind"])).toEqual({});
  });

  it("saving one card field sends the whole step with that field replaced", () => {
    const step = { id: "s", step_number: 3, name: "Old", action_type: "click", extract_data: { a: 1 }, assertions: null, action_url: null, semantic_description: "reads" };
    expect(stepFieldBody(step, "name", "New")).toEqual({
      step_number: 3,
      name: "New",
      action_type: "click",
      element_type: "",
      element_text: "",
      element_position: "",
      element_label: "",
      assertions: [],
      semantic_description: "reads",
      extract_data: { a: 1 },
    });
  });

  it("summarises parameters in order", () => {
    expect(collectParameters({ action_down: false, action_pages: 2, action_timeout: 5000, action_url: "https://a.test" })).toEqual([
      ["url", "https://a.test"],
      ["direction", "Up"],
      ["pages", 2],
      ["timeout", "5000ms"],
    ]);
  });
});

describe("flow settings rules", () => {
  it.each([
    ["", null],
    ["a,,b", null],
    ["smoke test", "Tags must contain only letters, numbers, hyphens, and underscores"],
    [`${"x".repeat(51)}`, "Each tag must be 50 characters or less"],
  ])("tags %j", (text, message) => expect(tagsRule(text)).toBe(message));

  it("reads integers as the number rule says and formats timeouts", () => {
    expect(tagsOf(" a ,, b ")).toEqual(["a", "b"]);
    expect(leadingInteger("  -3abc")).toBe(-3);
    expect(Number.isNaN(leadingInteger("abc"))).toBe(true);
    expect(retriesRule("5 tries")).toBeNull();
    expect([undefined, 0, 45000, 90000, 120000, 59600].map(formatTimeout)).toEqual(["—", "—", "45s", "1m 30s", "2m", "1m"]);
  });

  it("allows at most three scenario types", () => {
    let chosen: string[] = [];
    for (const t of ["a", "b", "c", "d"]) chosen = toggleScenario(chosen, t);
    expect(chosen).toEqual(["a", "b", "c"]);
    expect(toggleScenario(toggleScenario(chosen, "b"), "d")).toEqual(["a", "c", "d"]);
  });
});

describe("manual flow form", () => {
  const valid = { name: "Login", project_id: "0b6f1a52-2f7e-4c33-9f55-6a3c9a9c1d20", target_url: "", description: "" };
  it.each([
    [{}, null],
    [{ target_url: " ftp://files.test " }, null],
    [{ target_url: "not an address" }, "Please enter a valid URL (e.g., https://example.com/login)"],
    [{ name: "x".repeat(200) }, null],
    [{ name: "x".repeat(201) }, "Flow name must be under 200 characters"],
    [{ name: "" }, "Flow name is required"],
    [{ project_id: "" }, "Select a project"],
    [{ description: "d".repeat(2001) }, "Description must be under 2000 characters"],
  ])("%j", (patch, message) => {
    const r = manualFlowSchema.safeParse({ ...valid, ...patch });
    expect(r.success ? null : r.error.issues[0].message).toBe(message);
  });
});
