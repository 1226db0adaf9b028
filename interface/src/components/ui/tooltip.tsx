import * as RadixTooltip from "@radix-ui/react-tooltip";
import type { ComponentProps, FocusEvent, ReactNode } from "react";

export const TooltipProvider = RadixTooltip.Provider;

/**
 * Whether the element holds the focus the browser marks for the keyboard (Tab, arrow keys), as
 * opposed to the focus a click leaves, or that a dialog gives its first control or hands back
 * to its opener after a click.
 */
function keyboardFocus(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return true;
  }
}

/**
 * Trigger of a tooltip: it opens on hover and on keyboard focus only. The primitive opens on
 * any focus, so a dialog whose focus lands on a control with a tooltip would show it by itself.
 */
export function TooltipTrigger({ onFocus, ...props }: ComponentProps<typeof RadixTooltip.Trigger>) {
  const focus = (e: FocusEvent<HTMLButtonElement>) => {
    onFocus?.(e);
    if (!keyboardFocus(e.currentTarget)) e.preventDefault();
  };
  return <RadixTooltip.Trigger {...props} onFocus={focus} />;
}

export function Tooltip({ content, children, side = "top" }: { content: ReactNode; children: ReactNode; side?: "top" | "right" | "bottom" | "left" }) {
  return (
    <RadixTooltip.Root>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content side={side} className="tooltip" sideOffset={6}>
          {content}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
}
