import { Component, Landmark, Route, Zap, type LucideIcon } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { cn } from "@/components/ui/cn";
import "./context-views.css";

const CONTEXT_TYPES: Record<string, { label: string; icon: LucideIcon; colour: string }> = {
  landmark: { label: "Landmark", icon: Landmark, colour: "blue" },
  component: { label: "Component", icon: Component, colour: "emerald" },
  action_outcome: { label: "Action Outcome", icon: Zap, colour: "purple" },
  journey_pattern: { label: "Journey Pattern", icon: Route, colour: "orange" },
};

export function contextTypeMeta(type: string | null | undefined) {
  return (type && Object.hasOwn(CONTEXT_TYPES, type) ? CONTEXT_TYPES[type] : undefined) ?? CONTEXT_TYPES.component;
}

export function ContextTypeBadge({ type, className, showIcon = true }: { type: string | null | undefined; className?: string; showIcon?: boolean }) {
  const meta = contextTypeMeta(type);
  const Icon = meta.icon;
  return (
    <Badge variant="outline" className={cn(`context-type context-${meta.colour}`, className)}>
      {showIcon ? <Icon size={12} aria-hidden="true" /> : null}
      {meta.label}
    </Badge>
  );
}
