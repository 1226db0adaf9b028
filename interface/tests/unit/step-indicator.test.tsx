import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { StepExecutionIndicator } from "@/features/flows/components/StepExecutionIndicator";

const show = (props: Parameters<typeof StepExecutionIndicator>[0]) =>
  render(
    <TooltipProvider>
      <StepExecutionIndicator {...props} />
    </TooltipProvider>,
  );

describe("step execution indicator", () => {
  it.each([
    // status, duration, show duration, accessible name, duration beside the icon
    ["passed", 1_200, true, "Passed (1s)", "1s"],
    ["failed", 125_000, true, "Failed (2m 5s)", "2m 5s"],
    ["running", 1_200, true, "Running (1s)", null],
    ["skipped", 0, true, "Skipped (0ms)", null],
    ["passed", 1_200, false, "Passed (1s)", null],
    ["pending", null, false, "Pending", null],
    ["failed", undefined, true, "Failed", null],
    ["queued", null, false, "queued", null],
  ] as const)("%s with %s ms (shown %s) reads %s", (status, durationMs, showDuration, name, beside) => {
    const { container } = show({ status, durationMs, showDuration });
    const indicator = screen.getByTestId("step-indicator");
    expect(indicator.getAttribute("aria-label")).toBe(name);
    expect(container.querySelector(".step-indicator-duration")?.textContent ?? null).toBe(beside);
    // Without the duration beside it, the icon can be focused for its tooltip.
    expect(indicator.getAttribute("tabindex")).toBe(beside ? null : "0");
  });

  it("spins only while running", () => {
    const { rerender, container } = show({ status: "running" });
    expect(container.querySelector("svg")?.classList.contains("spin")).toBe(true);
    rerender(
      <TooltipProvider>
        <StepExecutionIndicator status="passed" />
      </TooltipProvider>,
    );
    expect(container.querySelector("svg")?.classList.contains("spin")).toBe(false);
  });
});
