import { Badge } from "@/components/ui/badge";

const STATUS: Record<string, { label: string; icon: string; spin?: boolean }> = {
  running: { label: "Running", icon: "◌", spin: true },
  stopping: { label: "Stopping", icon: "◌", spin: true },
  stopped: { label: "Stopped", icon: "⏹" },
  cancelled: { label: "Cancelled", icon: "⊘" },
  completed: { label: "Completed", icon: "✓" },
  failed: { label: "Failed", icon: "✕" },
};

export function SessionStatusBadge({ status, className = "", showIcon = true }: { status: string; className?: string; showIcon?: boolean }) {
  const key = status in STATUS ? status : "running";
  const meta = STATUS[key];
  return (
    <Badge variant="outline" className={`status-badge status-${key} ${className}`.trim()} data-status={key}>
      {showIcon ? (
        <span aria-hidden className={meta.spin ? "spin" : undefined}>
          {meta.icon}
        </span>
      ) : null}
      {meta.label}
    </Badge>
  );
}
