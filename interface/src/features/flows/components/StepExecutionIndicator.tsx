import * as RadixTooltip from "@radix-ui/react-tooltip";
import { TooltipTrigger } from "@/components/ui/tooltip";
import { Check, Circle, Loader2, Minus, X, type LucideIcon } from "lucide-react";
import { cn } from "@/components/ui/cn";
import { formatExecutionDuration } from "@/components/format-duration";
import "./step-indicator.css";

interface StatusLook {
  label: string;
  Icon: LucideIcon;
  tone: string;
  spin?: boolean;
}

const LOOKS: Record<string, StatusLook> = {
  pending: { label: "Pending", Icon: Circle, tone: "muted" },
  running: { label: "Running", Icon: Loader2, tone: "blue", spin: true },
  passed: { label: "Passed", Icon: Check, tone: "green" },
  failed: { label: "Failed", Icon: X, tone: "red" },
  skipped: { label: "Skipped", Icon: Minus, tone: "slate" },
};

/** A status this version does not know looks pending and is named as it came. */
const lookOf = (status: string): StatusLook => LOOKS[status] ?? { ...LOOKS.pending, label: status || "Pending" };

const ICON_PX = { sm: 14, md: 16, lg: 20 } as const;

export interface StepExecutionIndicatorProps {
  status: string;
  /** Milliseconds; null or absent when the step has none. */
  durationMs?: number | null;
  showDuration?: boolean;
  size?: keyof typeof ICON_PX;
  className?: string;
}

/**
 * The status of one executed step as an icon. A passed or failed step shown with
 * its duration carries it beside the icon; otherwise the icon's tooltip names the
 * status and, when there is one, the duration.
 */
export function StepExecutionIndicator({ status, durationMs, showDuration = false, size = "md", className }: StepExecutionIndicatorProps) {
  const look = lookOf(status);
  const hasDuration = typeof durationMs === "number";
  const duration = hasDuration ? formatExecutionDuration(durationMs) : "";
  const icon = <look.Icon size={ICON_PX[size]} aria-hidden="true" className={look.spin ? "spin" : undefined} />;
  const classes = cn("step-indicator", `tone-${look.tone}`, `step-indicator-${size}`, className);

  if (showDuration && hasDuration && (status === "passed" || status === "failed")) {
    return (
      <span className={classes} data-testid="step-indicator" data-status={status} role="img" aria-label={`${look.label} (${duration})`}>
        {icon}
        <span className="step-indicator-duration" aria-hidden="true">
          {duration}
        </span>
      </span>
    );
  }
  const text = hasDuration ? `${look.label} (${duration})` : look.label;
  return (
    <RadixTooltip.Root delayDuration={300}>
      <TooltipTrigger asChild>
        <span className={classes} data-testid="step-indicator" data-status={status} role="img" aria-label={text} tabIndex={0}>
          {icon}
        </span>
      </TooltipTrigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content side="top" className="tooltip" sideOffset={6}>
          {text}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
}
