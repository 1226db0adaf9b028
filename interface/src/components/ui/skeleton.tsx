import type { HTMLAttributes } from "react";
import { cn } from "./cn";
import "./kit.css";

export function Skeleton({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div data-slot="skeleton" aria-hidden="true" className={cn("ui-skeleton", className)} {...props} />;
}
