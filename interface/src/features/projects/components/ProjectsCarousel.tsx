import { useCallback, useEffect, useState, type ReactNode } from "react";
import useEmblaCarousel from "embla-carousel-react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { Button } from "@/components/ui/button";

/** A horizontal carousel aligned to the start, with arrow buttons and arrow keys. */
export function ProjectsCarousel({ children, label = "Projects" }: { children: ReactNode[]; label?: string }) {
  const [viewport, api] = useEmblaCarousel({ align: "start" });
  const [canPrev, setCanPrev] = useState(false);
  const [canNext, setCanNext] = useState(false);

  const update = useCallback(() => {
    if (!api) return;
    setCanPrev(api.canScrollPrev());
    setCanNext(api.canScrollNext());
  }, [api]);

  useEffect(() => {
    if (!api) return;
    update();
    api.on("select", update);
    api.on("reInit", update);
    return () => {
      api.off("select", update);
      api.off("reInit", update);
    };
  }, [api, update]);

  return (
    <div
      className="carousel"
      role="region"
      aria-roledescription="carousel"
      aria-label={label}
      onKeyDownCapture={(e) => {
        if (e.key === "ArrowLeft") {
          e.preventDefault();
          api?.scrollPrev();
        } else if (e.key === "ArrowRight") {
          e.preventDefault();
          api?.scrollNext();
        }
      }}
    >
      <div className="carousel-viewport" ref={viewport}>
        <div className="carousel-track">
          {children.map((child, i) => (
            <div key={i} className="carousel-slide" role="group" aria-roledescription="slide">
              {child}
            </div>
          ))}
        </div>
      </div>
      <div className="carousel-controls">
        <Button variant="outline" size="icon" disabled={!canPrev} onClick={() => api?.scrollPrev()}>
          <ChevronLeft size={16} aria-hidden="true" />
          <span className="sr-only">Previous slide</span>
        </Button>
        <Button variant="outline" size="icon" disabled={!canNext} onClick={() => api?.scrollNext()}>
          <ChevronRight size={16} aria-hidden="true" />
          <span className="sr-only">Next slide</span>
        </Button>
      </div>
    </div>
  );
}
