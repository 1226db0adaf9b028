import { useEffect, useRef, useState } from "react";
import type { FlowStep } from "../flow-record";

/**
 * Which step card of the scrolling panel is the active one: the most visible
 * card, or the one the overview jumped to.
 */
export function useActiveStep(steps: FlowStep[]) {
  const [activeStepId, setActiveStepId] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const cardRefs = useRef(new Map<string, HTMLDivElement>());

  // The step whose card is most visible is the active one.
  useEffect(() => {
    const root = scrollRef.current;
    if (!root || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        const visible = entries.filter((e) => e.isIntersecting).sort((a, b) => b.intersectionRatio - a.intersectionRatio);
        const id = visible[0]?.target.getAttribute("data-step-id");
        if (id) setActiveStepId(id);
      },
      { root, threshold: 0.5, rootMargin: "-100px 0px -100px 0px" },
    );
    for (const el of cardRefs.current.values()) observer.observe(el);
    return () => observer.disconnect();
  }, [steps]);

  /** The ref callback that keeps a step's card known while it is mounted. */
  const cardRef = (stepId: string) => (el: HTMLDivElement | null) => {
    if (el) cardRefs.current.set(stepId, el);
    else cardRefs.current.delete(stepId);
  };

  const jumpTo = (stepId: string) => {
    const panel = scrollRef.current;
    const card = cardRefs.current.get(stepId);
    setActiveStepId(stepId);
    if (!panel || !card) return;
    const p = panel.getBoundingClientRect();
    const c = card.getBoundingClientRect();
    panel.scrollTo({ top: panel.scrollTop + c.top - p.top - p.height / 2 + c.height / 2, behavior: "smooth" });
  };

  return { activeStepId, scrollRef, cardRef, jumpTo };
}
