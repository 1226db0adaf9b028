// Small live views used until the shared live-progress widgets are in place:
// the latest screencast frame of a session, and a job's progress with its log.
import { ProgressBar } from "@/components/ui/progress";
import { Spinner } from "@/components/ui/spinner";
import type { DisplayStatus, ProgressUpdate } from "@/features/connection/progress";
import { progressStatusMeta } from "@/features/connection/progress";
import { useScreencast } from "@/features/screencast/store";

export function LiveBrowserView({ sessionId, isActive }: { sessionId: string; isActive: boolean }) {
  const frame = useScreencast((s) => s.frames[sessionId]);
  return (
    <div className="live-browser" data-testid="live-browser-view" data-active={isActive}>
      {frame ? (
        <img src={`data:image/jpeg;base64,${frame.data}`} alt="Live browser view" />
      ) : (
        <div className="live-browser-empty muted small">
          <Spinner /> Waiting for the browser...
        </div>
      )}
    </div>
  );
}

export interface AIProgressDisplayProps {
  updates: ProgressUpdate[];
  operationType: string;
  status: DisplayStatus;
  percentage: number;
  title: string;
  icon?: React.ReactNode;
  variant?: "default" | "compact";
  showProgressBar?: boolean;
  showLogs?: boolean;
  maxLogLines?: number;
}

export function AIProgressDisplay({ updates, status, percentage, title, icon, showProgressBar = true, showLogs = true, maxLogLines = 6 }: AIProgressDisplayProps) {
  const latest = updates[updates.length - 1];
  const lines = updates.slice(-maxLogLines);
  return (
    <div className="ai-progress card" data-testid="ai-progress" data-status={status}>
      <div className="row space-between">
        <strong className="row">
          {icon}
          {title}
        </strong>
        <span className="small">{progressStatusMeta[status].label}</span>
      </div>
      {latest?.message ? <p className="small">{latest.message}</p> : null}
      {showProgressBar ? (
        <div className="row">
          <ProgressBar value={percentage} className="grow" />
          <span className="small">{Math.round(percentage)}%</span>
        </div>
      ) : null}
      {showLogs && lines.length ? (
        <ul className="log-lines small muted">
          {lines.map((u, i) => (
            <li key={`${u.timestamp}-${i}`}>{u.message}</li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
