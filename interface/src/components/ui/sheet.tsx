import * as RadixDialog from "@radix-ui/react-dialog";
import type { ComponentProps, HTMLAttributes } from "react";
import { cn } from "./cn";
import "./kit.css";

// A panel that slides in from one edge of the window.
export const Sheet = RadixDialog.Root;
export const SheetTrigger = RadixDialog.Trigger;
export const SheetClose = RadixDialog.Close;

export function SheetContent({
  className,
  children,
  side = "right",
  ...props
}: ComponentProps<typeof RadixDialog.Content> & { side?: "top" | "right" | "bottom" | "left" }) {
  return (
    <RadixDialog.Portal>
      <RadixDialog.Overlay className="ui-sheet-overlay" />
      <RadixDialog.Content data-slot="sheet-content" data-side={side} className={cn("ui-sheet", `ui-sheet-${side}`, className)} {...props}>
        {children}
        <RadixDialog.Close className="dialog-close" aria-label="Close">
          ×
        </RadixDialog.Close>
      </RadixDialog.Content>
    </RadixDialog.Portal>
  );
}
export function SheetHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div data-slot="sheet-header" className={cn("ui-sheet-header", className)} {...props} />;
}
export function SheetFooter({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div data-slot="sheet-footer" className={cn("ui-sheet-footer", className)} {...props} />;
}
export function SheetTitle({ className, ...props }: ComponentProps<typeof RadixDialog.Title>) {
  return <RadixDialog.Title data-slot="sheet-title" className={cn("ui-sheet-title", className)} {...props} />;
}
export function SheetDescription({ className, ...props }: ComponentProps<typeof RadixDialog.Description>) {
  return <RadixDialog.Description data-slot="sheet-description" className={cn("ui-sheet-description", className)} {...props} />;
}
