import * as RadixDialog from "@radix-ui/react-dialog";
import type { ComponentPropsWithoutRef, HTMLAttributes } from "react";

export const Sheet = RadixDialog.Root;
export const SheetTrigger = RadixDialog.Trigger;
export const SheetClose = RadixDialog.Close;

export function SheetContent({
  side = "right",
  className = "",
  children,
  ...props
}: ComponentPropsWithoutRef<typeof RadixDialog.Content> & { side?: "left" | "right" | "top" | "bottom" }) {
  return (
    <RadixDialog.Portal>
      <RadixDialog.Overlay className="dialog-overlay" />
      <RadixDialog.Content className={`sheet-content sheet-${side} ${className}`.trim()} {...props}>
        {children}
        <RadixDialog.Close className="dialog-close" aria-label="Close">
          ×
        </RadixDialog.Close>
      </RadixDialog.Content>
    </RadixDialog.Portal>
  );
}

export const SheetHeader = ({ className = "", ...props }: HTMLAttributes<HTMLDivElement>) => (
  <div className={`sheet-header ${className}`.trim()} {...props} />
);

export function SheetTitle({ className = "", ...props }: ComponentPropsWithoutRef<typeof RadixDialog.Title>) {
  return <RadixDialog.Title className={`dialog-title ${className}`.trim()} {...props} />;
}

export function SheetDescription({ className = "", ...props }: ComponentPropsWithoutRef<typeof RadixDialog.Description>) {
  return <RadixDialog.Description className={`dialog-description ${className}`.trim()} {...props} />;
}
