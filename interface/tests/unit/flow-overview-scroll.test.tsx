import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({
  getFlow: vi.fn(),
  listFlowSteps: vi.fn(),
  getProjectFlows: vi.fn(),
  deleteFlowStep: vi.fn(async () => undefined),
}));
vi.mock("@/features/flows/api", async (original) => ({ ...(await original<object>()), readAccessToken: async () => "T" }));
vi.mock("@/lib/api/flows", async (original) => ({ ...(await original<object>()), ...api }));

import { TooltipProvider } from "@/components/ui/tooltip";
import { FlowDetailsPanel } from "@/features/flows/components/FlowDetailsPanel";

/** A stand-in for the browser's visibility watch: records what it watches and lets the test report. */
class FakeObserver {
  static all: FakeObserver[] = [];
  watched = new Set<Element>();
  disconnected = false;
  constructor(
    readonly report: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit,
  ) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.watched.add(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.disconnected = true;
    this.watched.clear();
  }
  /** Reports the cards of the given steps as visible by the given fractions. */
  see(fractions: Record<string, number>) {
    const entries = [...this.watched].map((target) => {
      const ratio = fractions[target.getAttribute("data-step-id") ?? ""] ?? 0;
      return { target, isIntersecting: ratio > 0, intersectionRatio: ratio } as unknown as IntersectionObserverEntry;
    });
    act(() => this.report(entries, this as unknown as IntersectionObserver));
  }
}
const live = () => FakeObserver.all.filter((o) => !o.disconnected);

const FLOW_ID = "33333333-3333-4333-8333-333333333333";
const step = (n: number) => ({ id: `step-${n}`, step_number: n, name: `Step named ${n}`, action_type: "click" });

const activeRow = () => document.querySelector(".overview-row.is-active")?.getAttribute("data-step-id") ?? null;
const watchedIds = (o: FakeObserver) => [...o.watched].map((el) => el.getAttribute("data-step-id")).sort();

let releaseProjectFlows: (flows: unknown[]) => void;

beforeEach(() => {
  FakeObserver.all = [];
  vi.stubGlobal("IntersectionObserver", FakeObserver);
  api.getFlow.mockReset().mockResolvedValue({ flow: { id: FLOW_ID, name: "Checkout", project_id: "p1" } });
  api.listFlowSteps.mockReset().mockResolvedValue({ steps: [step(1), step(2), step(3)] });
  // The project's flows (for the nesting depth) arrive after the steps, while the panel still loads.
  api.getProjectFlows.mockReset().mockImplementation(() => new Promise((resolve) => (releaseProjectFlows = resolve)));
  api.deleteFlowStep.mockClear();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

async function openPanel() {
  render(
    <MemoryRouter>
      <TooltipProvider>
        <FlowDetailsPanel flowId={FLOW_ID} onFlowDeleted={() => undefined} onEdgeCasesGenerated={() => undefined} />
      </TooltipProvider>
    </MemoryRouter>,
  );
  await act(async () => undefined);
  expect(screen.getByTestId("flow-panel-loading")).toBeTruthy();
  expect(api.getProjectFlows).toHaveBeenCalled();
  await act(async () => releaseProjectFlows([{ id: FLOW_ID, parent_flow_id: null }]));
  await screen.findByTestId("flow-panel");
}

describe("step overview following the scrolled cards", () => {
  it("watches the cards once the panel shows them, and marks the most visible one active", async () => {
    await openPanel();
    const [watch] = live();
    expect(watch).toBeDefined();
    const { root, ...area } = watch.options;
    expect(root).toBe(screen.getByTestId("flow-panel"));
    expect(area).toEqual({ threshold: 0.5, rootMargin: "-100px 0px -100px 0px" });
    expect(watchedIds(watch)).toEqual(["step-1", "step-2", "step-3"]);

    watch.see({ "step-2": 0.6, "step-3": 0.9 });
    expect(activeRow()).toBe("step-3");
    watch.see({ "step-1": 1, "step-2": 0.5 });
    expect(activeRow()).toBe("step-1");
    // Cards leaving the view alone change nothing.
    watch.see({});
    expect(activeRow()).toBe("step-1");
  });

  it("watches the new set of cards after the steps change", async () => {
    await openPanel();
    const [first] = live();
    api.listFlowSteps.mockResolvedValue({ steps: [step(1), step(3), step(4)] });
    fireEvent.click(screen.getAllByRole("button", { name: "Delete step" })[1]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete Step" })));
    await vi.waitFor(() => expect(screen.getAllByTestId("step-card")).toHaveLength(3));
    expect(api.deleteFlowStep).toHaveBeenCalledWith(FLOW_ID, "step-2", "T");
    expect(first.disconnected).toBe(true);
    const watches = live();
    expect(watches).toHaveLength(1);
    expect(watchedIds(watches[0])).toEqual(["step-1", "step-3", "step-4"]);
    watches[0].see({ "step-4": 0.7 });
    expect(activeRow()).toBe("step-4");
  });
});
