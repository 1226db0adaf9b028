import * as RadixScrollArea from "@radix-ui/react-scroll-area";
import { forwardRef, type ComponentProps } from "react";
import { cn } from "./cn";
import "./kit.css";

type ScrollAreaProps = ComponentProps<typeof RadixScrollArea.Root> & {
  /** Style of the scrolling viewport (for a maximum height, for example). */
  viewportStyle?: React.CSSProperties;
};

/** A scrolling box; the ref reaches the viewport, so callers can scroll it. */
export const ScrollArea = forwardRef<HTMLDivElement, ScrollAreaProps>(function ScrollArea(
  { className, children, viewportStyle, ...props },
  ref,
) {
  return (
    <RadixScrollArea.Root data-slot="scroll-area" className={cn("ui-scroll-area", className)} {...props}>
      <RadixScrollArea.Viewport ref={ref} className="ui-scroll-viewport" style={viewportStyle}>
        {children}
      </RadixScrollArea.Viewport>
      <ScrollBar />
      <RadixScrollArea.Corner />
    </RadixScrollArea.Root>
  );
});

export function ScrollBar({ className, orientation = "vertical", ...props }: ComponentProps<typeof RadixScrollArea.Scrollbar>) {
  return (
    <RadixScrollArea.Scrollbar orientation={orientation} className={cn("ui-scrollbar", `ui-scrollbar-${orientation}`, className)} {...props}>
      <RadixScrollArea.Thumb className="ui-scroll-thumb" />
    </RadixScrollArea.Scrollbar>
  );
}
