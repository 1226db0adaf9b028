import { describe, expect, it } from "vitest";
import type { ExecutionSummary } from "@/lib/api/executions";
import type { ProgressUpdate } from "@/features/connection/progress";
import {
  calculateExecutionProgress,
  deriveLiveState,
  filterGroupsByName,
  formatOverviewDuration,
  getExecutionResult,
  groupExecutionsByFlow,
  livePercentages,
  latestExecutionEvents,
  passRateOf,
  personaNameFromContext,
  priorityLabel,
  stepCounts,
} from "@/features/executions/calc";
import { timelineLabel } from "@/features/executions/components/ExecutionGroups";
import { indexForKey, scrollTarget, segmentPercent, selectedStepId, sortSteps, visibleMarker } from "@/features/executions/step-review/layout";
import { actionNameOf, formatAssertionType } from "@/features/executions/step-review/vocabulary";
import { reasoningPreview } from "@/features/executions/step-review/StepDetails";

let n = 0;
const run = (fields: Partial<ExecutionSummary>): ExecutionSummary => ({
  id: `e${++n}`,
  flow_id: "f",
  flow_name: "Flow",
  status: "completed",
  steps_total: 1,
  steps_passed: 1,
  steps_failed: 0,
  total_duration_ms: null,
  started_at: null,
  created_at: "2026-01-01T00:00:00Z",
  ...fields,
});
const at = (minute: number) => `2026-01-01T00:${String(minute).padStart(2, "0")}:00Z`;
const update = (fields: Partial<ProgressUpdate>): ProgressUpdate => ({ type: "execution:progress", status: "running", message: "", percentage: 0, timestamp: 0, ...fields });

describe("execution calculations", () => {
  it.each([
    [10, 10, false, 99],
    [0, 0, false, 0],
    [3, 0, true, 100],
    [1, 3, false, 33],
  ])("progress(%i, %i, %s) is %i", (done, total, finished, expected) => {
    expect(calculateExecutionProgress(done, total, finished)).toBe(expected);
  });

  it.each([
    [5, 0, 5, "success"],
    [0, 0, 5, "success"],
    [2, 1, 5, "partial"],
    [0, 2, 5, "failure"],
  ])("result(%i passed, %i failed, %i) is %s", (p, f, t, expected) => {
    expect(getExecutionResult(p, f, t)).toBe(expected);
  });

  it("groups by flow, newest first, with pass rate, average and trend", () => {
    const clean = (m: number) => run({ flow_id: "a", started_at: at(m), total_duration_ms: 1000 });
    const bad = (m: number) => run({ flow_id: "a", status: "failed", steps_failed: 1, started_at: at(m), total_duration_ms: 0 });
    const groups = groupExecutionsByFlow([
      bad(1),
      bad(2),
      bad(3),
      clean(4),
      clean(5),
      clean(6),
      run({ flow_id: "b", flow_name: "", started_at: null, created_at: at(30), status: "running", total_duration_ms: null }),
    ]);
    expect(groups.map((g) => g.flowId)).toEqual(["b", "a"]);
    const [b, a] = groups;
    expect(a).toMatchObject({ totalRuns: 6, passRate: 50, avgDuration: 1000, trend: "up", lastRunTime: at(6) });
    expect(a.executions[0].started_at).toBe(at(6));
    expect(b).toMatchObject({ flowName: "Unknown Flow", passRate: 0, avgDuration: null, trend: "stable", lastRunStatus: "running" });
    expect(groupExecutionsByFlow([clean(1), bad(2), clean(3)])[0].trend).toBe("stable");
    expect(groupExecutionsByFlow([clean(1), clean(2), clean(3), bad(4), bad(5), bad(6)])[0].trend).toBe("down");
  });

  it("filters groups by flow or project name and ignores blank searches", () => {
    const groups = groupExecutionsByFlow([run({ flow_id: "a", flow_name: "Checkout", project_name: "Shop" }), run({ flow_id: "b", flow_name: "Login", project_name: "Portal" })]);
    expect(filterGroupsByName(groups, "  ")).toHaveLength(2);
    expect(filterGroupsByName(groups, " SHOP ").map((g) => g.flowName)).toEqual(["Checkout"]);
    expect(filterGroupsByName(groups, "log").map((g) => g.flowName)).toEqual(["Login"]);
  });

  it.each([
    [{ status: "completed", steps_failed: 0, steps_passed: 0 }, "Passed"],
    [{ status: "completed", steps_failed: 1, steps_passed: 2 }, "Partial"],
    [{ status: "completed", steps_failed: 1, steps_passed: 0 }, "Failed"],
    [{ status: "weird" }, "weird"],
  ])("timeline label of %j is %s", (fields, label) => {
    expect(timelineLabel(run(fields as Partial<ExecutionSummary>)).label).toBe(label);
  });

  it("takes live percentages only from events with step and total", () => {
    const map = {
      a: [update({ step: 2, total_steps: 4 }), { ...update({}), type: "discovery:progress" }],
      b: [update({ type: "execution:complete", step: 4, total_steps: 4 })],
      c: [update({ step: 1 })],
    };
    expect([...livePercentages(latestExecutionEvents(map))]).toEqual([
      ["a", 50],
      ["b", 100],
    ]);
  });
});

describe("execution details calculations", () => {
  it.each([
    [null, "-"],
    [600, "600ms"],
    [12_345, "12.3s"],
    [45_000, "45.0s"],
    [59_960, "60.0s"],
    [125_900, "2m 5s"],
  ])("overview duration of %s is %s", (ms, text) => {
    expect(formatOverviewDuration(ms)).toBe(text);
  });

  it("derives the live step from the largest step or agent step count", () => {
    const live = deriveLiveState([update({ step: 9 }), update({ step: 0, details: { agent_step_count: 7 } })], 12);
    expect(live).toMatchObject({ currentStep: 9, totalSteps: 12, progress: 75, status: "running" });
    const capped = deriveLiveState([update({ step: 1 })], 0);
    expect(capped).toMatchObject({ totalSteps: 1, progress: 99 });
    expect(deriveLiveState([{ ...update({}), type: "discovery:progress" }], 3)).toBeNull();
  });

  it("counts step results from the steps when there are any, else from the record", () => {
    expect(stepCounts({ step_executions: null, steps_total: 10, steps_passed: 6, steps_failed: 1 })).toEqual({
      passed: 6,
      failed: 1,
      skipped: 0,
      pending: 3,
      running: 0,
      total: 10,
    });
    const steps = ["passed", "passed", "passed", "skipped"].map((status, i) => ({ id: `${i}`, step_id: "", step_number: i, status, duration_ms: null }));
    expect(stepCounts({ step_executions: steps, steps_total: 4, steps_passed: 2, steps_failed: 0 })).toMatchObject({ passed: 3, skipped: 1, total: 4 });
    expect(passRateOf({ steps_passed: 2, steps_total: 4 })).toBe(50);
    expect(passRateOf({ steps_passed: 0, steps_total: 0 })).toBe(0);
  });

  it.each([
    ["Persona: Ana \nlikes tea", "Ana"],
    ["Someone else", null],
    [null, null],
  ])("persona name of %j is %j", (context, name) => {
    expect(personaNameFromContext(context)).toBe(name);
  });

  it.each([
    [2, "Medium"],
    ["high", "High"],
    [1, "High"],
    ["critical", "Critical"],
    ["urgent", "None"],
  ])("priority %j reads %s", (priority, label) => {
    expect(priorityLabel(priority).label).toBe(label);
  });
});

describe("step inspector rules", () => {
  const list = sortSteps(
    [
      [3, "passed"],
      [1, "passed"],
      [2, "failed"],
      [5, "failed"],
      [4, "passed"],
    ].map(([n, status]) => ({ id: `s${n}`, step_id: "", step_number: n as number, status: status as string, duration_ms: null })),
  );

  it("sorts by number and prefers the user, then a failure, then the live step", () => {
    expect(list.map((s) => s.step_number)).toEqual([1, 2, 3, 4, 5]);
    expect(selectedStepId(list, null, 3)).toBe("s2");
    expect(selectedStepId(list, "s4", 3)).toBe("s4");
    expect(selectedStepId(list, "gone", 3)).toBe("s2");
    const clean = list.map((s) => ({ ...s, status: "passed" }));
    expect(selectedStepId(clean, null, 3)).toBe("s3");
    expect(selectedStepId(clean, null, undefined)).toBe("s1");
  });

  it.each([
    ["n", 4, 4],
    ["p", 1, 1],
    ["n", 1, 4],
    ["p", 4, 1],
    ["f", 3, 1],
    ["ArrowUp", 0, 0],
    ["ArrowDown", 4, 4],
    ["End", 0, 4],
    ["Home", 3, 0],
    ["q", 2, null],
  ])("key %s from index %i gives %j", (key, from, to) => {
    expect(indexForKey(key, list, from)).toBe(to);
  });

  it.each([
    [40, 2.5],
    [5, 8],
    [100, 2],
  ])("%i steps give segments of %d%%", (count, pct) => {
    expect(segmentPercent(count)).toBe(pct);
  });

  it("sizes the visible marker and scrolls rows into view", () => {
    expect(visibleMarker(0, 9, 40)).toEqual({ top: 0, height: 25 });
    expect(visibleMarker(0, 0, 40)).toEqual({ top: 0, height: 5 });
    expect(scrollTarget("centre", 400, 40, 0, 200)).toBe(320);
    expect(scrollTarget("nearest", 50, 40, 100, 200)).toBe(50);
    expect(scrollTarget("nearest", 290, 40, 100, 200)).toBe(130);
    expect(scrollTarget("nearest", 150, 40, 100, 200)).toBeNull();
  });

  it("reads the action name and assertion labels", () => {
    expect(actionNameOf('{"type":"click"}')).toBe("click");
    expect(actionNameOf('{"action_type":"scroll"}')).toBe("scroll");
    expect(actionNameOf("click the button")).toBeNull();
    expect(actionNameOf("[1]")).toBeNull();
    expect(formatAssertionType("url_not_matches")).toBe("URL does NOT match");
    expect(formatAssertionType("price_shown")).toBe("Price Shown");
    expect(reasoningPreview(`${"x".repeat(200)}\nmore`)).toBe(`${"x".repeat(80)}...`);
  });
});
