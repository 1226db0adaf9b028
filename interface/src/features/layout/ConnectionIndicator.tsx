import { Loader2 } from "lucide-react";
import { Tooltip } from "@/components/ui/tooltip";
import { useDesktopConnection, type ConnectionStatus } from "@/features/connection/store";

interface StatusView {
  label: string;
  description: string;
  dot: string;
  button: string | null;
}

export function statusView(status: ConnectionStatus | string, error: string | null): StatusView {
  switch (status) {
    case "connected":
      return { label: "Connected to Server", description: "Real-time test communication active", dot: "green", button: null };
    case "connecting":
      return { label: "Connecting...", description: "Establishing connection to server", dot: "amber pulse", button: "Connecting..." };
    case "error":
      return { label: "Connection Error", description: error || "Failed to connect to server", dot: "red", button: "Retry Connection" };
    default:
      return { label: "Disconnected", description: "Not connected to server", dot: "muted", button: "Connect to Server" };
  }
}

export const activeTestsText = (count: number) => `${count} active test${count === 1 ? "" : "s"}`;

/** The control channel's state as a coloured dot, with the running test sessions counted beside it. */
export function ConnectionIndicator() {
  const status = useDesktopConnection((s) => s.status);
  const error = useDesktopConnection((s) => s.error);
  const sessions = useDesktopConnection((s) => s.activeSessions.length);
  const connect = useDesktopConnection((s) => s.connect);
  const view = statusView(status, error);
  const connecting = status === "connecting";
  return (
    <Tooltip
      side="right"
      content={
        <div className="stack small" data-testid="connection-tooltip">
          <strong>{view.label}</strong>
          <span>{view.description}</span>
          {sessions > 0 ? <span>{activeTestsText(sessions)}</span> : null}
          {view.button ? (
            <button type="button" className="btn btn-secondary btn-sm" disabled={connecting} onClick={() => void connect()}>
              {connecting ? <Loader2 size={12} className="spin" aria-hidden="true" /> : null}
              {view.button}
            </button>
          ) : null}
        </div>
      }
    >
      <button type="button" className="connection-indicator" data-status={status} aria-label={view.label}>
        <span className={`dot ${view.dot}`} />
        {sessions > 0 ? (
          <span className="count-badge" data-testid="active-sessions-count">
            {sessions}
          </span>
        ) : null}
      </button>
    </Tooltip>
  );
}
