import { useEffect } from "react";
import { Video, VideoOff } from "lucide-react";
import { cn } from "@/components/ui/cn";
import { useScreencast } from "@/features/screencast/store";
import "./progress.css";

export interface LiveBrowserViewProps {
  /** The test session whose frames to show (an execution's id for executions). */
  sessionId: string;
  isActive?: boolean;
  className?: string;
}

/** The newest screencast frame of one session; it neither starts nor stops the screencast. */
export function LiveBrowserView({ sessionId, isActive = true, className }: LiveBrowserViewProps) {
  const frame = useScreencast((s) => s.frames[sessionId]);
  useScreencast((s) => s.frameVersion);

  useEffect(() => () => console.debug(`[LiveBrowserView] Unmounting for session ${sessionId}`), [sessionId]);

  return (
    <div className={cn("live-browser", className)} data-testid="live-browser-view">
      {frame ? (
        <img src={frame.dataUrl} alt="Live browser view" className="live-browser-frame" />
      ) : (
        <div className="live-browser-placeholder">
          {isActive ? (
            <>
              <Video size={28} className="pulse" aria-hidden="true" />
              <span>Connecting to browser...</span>
            </>
          ) : (
            <>
              <VideoOff size={28} aria-hidden="true" />
              <span>No live stream available</span>
            </>
          )}
        </div>
      )}
    </div>
  );
}
