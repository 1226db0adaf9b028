import type { HTMLAttributes } from "react";
import { cn } from "./cn";
import "./kit.css";

export type BadgeVariant = "default" | "secondary" | "destructive" | "outline";

export function badgeVariants({ variant = "default" }: { variant?: BadgeVariant } = {}): string {
  return `ui-badge ui-badge-${variant}`;
}

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
}

export function Badge({ className, variant = "default", ...props }: BadgeProps) {
  return <span data-slot="badge" className={cn(badgeVariants({ variant }), className)} {...props} />;
}
