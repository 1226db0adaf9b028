import type { LucideIcon } from "lucide-react";
import { Ban, CircleCheck, CircleStop, CircleX, Loader2 } from "lucide-react";
import { Badge } from "@/components/ui/badge";

const STATUS: Record<string, { label: string; icon: LucideIcon; spin?: boolean }> = {
  running: { label: "Running", icon: Loader2, spin: true },
  stopping: { label: "Stopping", icon: Loader2, spin: true },
  stopped: { label: "Stopped", icon: CircleStop },
  cancelled: { label: "Cancelled", icon: Ban },
  completed: { label: "Completed", icon: CircleCheck },
  failed: { label: "Failed", icon: CircleX },
};

export function SessionStatusBadge({ status, className = "", showIcon = true }: { status: string; className?: string; showIcon?: boolean }) {
  const key = status in STATUS ? status : "running";
  const meta = STATUS[key];
  return (
    <Badge variant="outline" className={`status-badge status-${key} ${className}`.trim()} data-status={key}>
      {showIcon ? (
        <meta.icon aria-hidden size={12} className={meta.spin ? "spin" : undefined} />
      ) : null}
      {meta.label}
    </Badge>
  );
}
