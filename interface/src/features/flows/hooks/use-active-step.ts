import { useEffect, useRef, useState } from "react";
import type { FlowStep } from "../flow-record";

/**
 * Which step card of the scrolling panel is the active one: the most visible
 * card, or the one the overview jumped to.
 */
export function useActiveStep(steps: FlowStep[]) {
  const [activeStepId, setActiveStepId] = useState<string | null>(null);
  // The scrolling panel is kept in state: it appears only once loading has ended, which may
  // be after the steps arrived, and the cards must be watched from then on.
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const cardRefs = useRef(new Map<string, HTMLDivElement>());

  // The step whose card is most visible is the active one; the cards on screen are watched
  // whenever the panel appears and whenever the steps change.
  useEffect(() => {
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
  }, [root, steps]);

  /** The ref callback that keeps a step's card known while it is mounted. */
  const cardRef = (stepId: string) => (el: HTMLDivElement | null) => {
    if (el) cardRefs.current.set(stepId, el);
    else cardRefs.current.delete(stepId);
  };

  const jumpTo = (stepId: string) => {
    const card = cardRefs.current.get(stepId);
    setActiveStepId(stepId);
    if (!root || !card) return;
    const p = root.getBoundingClientRect();
    const c = card.getBoundingClientRect();
    root.scrollTo({ top: root.scrollTop + c.top - p.top - p.height / 2 + c.height / 2, behavior: "smooth" });
  };

  return { activeStepId, scrollRef: setRoot, cardRef, jumpTo };
}
