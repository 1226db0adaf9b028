import { Command as CommandPrimitive } from "cmdk";
import type { ComponentProps, HTMLAttributes } from "react";
import { cn } from "./cn";
import "./kit.css";

// A command menu: a search box over a filtered list of items.
export function Command({ className, ...props }: ComponentProps<typeof CommandPrimitive>) {
  return <CommandPrimitive data-slot="command" className={cn("ui-command", className)} {...props} />;
}
export function CommandInput({ className, ...props }: ComponentProps<typeof CommandPrimitive.Input>) {
  return (
    <div className="ui-command-input-wrap">
      <span aria-hidden="true" className="ui-command-search-icon">
        ⌕
      </span>
      <CommandPrimitive.Input data-slot="command-input" className={cn("ui-command-input", className)} {...props} />
    </div>
  );
}
export function CommandList({ className, ...props }: ComponentProps<typeof CommandPrimitive.List>) {
  return <CommandPrimitive.List data-slot="command-list" className={cn("ui-command-list", className)} {...props} />;
}
export function CommandEmpty({ className, ...props }: ComponentProps<typeof CommandPrimitive.Empty>) {
  return <CommandPrimitive.Empty data-slot="command-empty" className={cn("ui-command-empty", className)} {...props} />;
}
export function CommandGroup({ className, ...props }: ComponentProps<typeof CommandPrimitive.Group>) {
  return <CommandPrimitive.Group data-slot="command-group" className={cn("ui-command-group", className)} {...props} />;
}
export function CommandItem({ className, ...props }: ComponentProps<typeof CommandPrimitive.Item>) {
  return <CommandPrimitive.Item data-slot="command-item" className={cn("ui-command-item", className)} {...props} />;
}
export function CommandSeparator({ className, ...props }: ComponentProps<typeof CommandPrimitive.Separator>) {
  return <CommandPrimitive.Separator data-slot="command-separator" className={cn("ui-separator ui-separator-horizontal", className)} {...props} />;
}
export function CommandShortcut({ className, ...props }: HTMLAttributes<HTMLSpanElement>) {
  return <span data-slot="command-shortcut" className={cn("ui-command-shortcut", className)} {...props} />;
}
