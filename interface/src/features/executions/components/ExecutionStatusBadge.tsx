const STATUS: Record<string, { icon: string; label: string; tone: string }> = {
  pending: { icon: "◷", label: "Pending", tone: "muted" },
  running: { icon: "◌", label: "Running", tone: "blue" },
  completed: { icon: "✓", label: "Passed", tone: "green" },
  failed: { icon: "✕", label: "Failed", tone: "red" },
  cancelled: { icon: "⊖", label: "Cancelled", tone: "slate" },
};

export function ExecutionStatusBadge({ status, size = "default", showIcon = true }: { status: string; size?: "default" | "sm"; showIcon?: boolean }) {
  const meta = STATUS[status] ?? { icon: "•", label: status, tone: "muted" };
  return (
    <span className={`status-badge tone-${meta.tone} size-${size}`} data-status={status}>
      {showIcon ? (
        <span className={`status-icon${status === "running" ? " spin" : ""}`} aria-hidden>
          {meta.icon}
        </span>
      ) : null}
      {meta.label}
    </span>
  );
}
