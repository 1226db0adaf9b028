import type { HTMLAttributes } from "react";
import { cn } from "./cn";
import "./kit.css";

type DivProps = HTMLAttributes<HTMLDivElement>;

export function Card({ className, ...props }: DivProps) {
  return <div data-slot="card" className={cn("ui-card", className)} {...props} />;
}
export function CardHeader({ className, ...props }: DivProps) {
  return <div data-slot="card-header" className={cn("ui-card-header", className)} {...props} />;
}
export function CardTitle({ className, ...props }: DivProps) {
  return <div data-slot="card-title" className={cn("ui-card-title", className)} {...props} />;
}
export function CardDescription({ className, ...props }: DivProps) {
  return <div data-slot="card-description" className={cn("ui-card-description", className)} {...props} />;
}
export function CardAction({ className, ...props }: DivProps) {
  return <div data-slot="card-action" className={cn("ui-card-action", className)} {...props} />;
}
export function CardContent({ className, ...props }: DivProps) {
  return <div data-slot="card-content" className={cn("ui-card-content", className)} {...props} />;
}
export function CardFooter({ className, ...props }: DivProps) {
  return <div data-slot="card-footer" className={cn("ui-card-footer", className)} {...props} />;
}
