import type { HTMLAttributes } from "react";

export type BadgeVariant = "default" | "secondary" | "destructive" | "outline";

export function badgeVariants({ variant = "default" }: { variant?: BadgeVariant } = {}) {
  return `badge badge-${variant}`;
}

export function Badge({ variant = "default", className = "", ...props }: HTMLAttributes<HTMLSpanElement> & { variant?: BadgeVariant }) {
  return <span className={`${badgeVariants({ variant })} ${className}`.trim()} {...props} />;
}
