import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { ProgressBar } from "@/components/ui/progress";
import { errorText, isDesktopShell, nativeLog } from "@/lib/shell";
import { checkForUpdate, downloadAndInstall, relaunch, revealAppInFinder, type UpdateInfo } from "../api/updater";
import {
  CHECK_INTERVAL_MS,
  NO_PROGRESS,
  NOT_IN_APPLICATIONS,
  RESTART_FAILED,
  advance,
  checkDetails,
  errorReport,
  installDetails,
  installFailureRecord,
  needsMoveToApplications,
} from "../report";
import "./updater.css";

const info = (message: string) => nativeLog(3, message);
const logError = (message: string) => nativeLog(5, message);

const MOVE_STEPS = [
  'Click the "Show in Finder" button below',
  "Quit Korvane",
  "Drag the app to your Applications folder",
  "Launch Korvane from Applications",
  "Try updating again",
];

/**
 * Looks for a newer release at mount and every hour, offers it in a dialog, installs it
 * with progress and restarts the application. Renders only its dialog.
 */
export function AppUpdater() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [open, setOpen] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [percentage, setPercentage] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [details, setDetails] = useState<string | null>(null);
  const [moveHelp, setMoveHelp] = useState(false);
  const [revealing, setRevealing] = useState(false);
  const mounted = useRef(true);

  const check = useCallback(async () => {
    info("Checking for updates...");
    try {
      const found = await checkForUpdate();
      if (!mounted.current) return;
      if (found) {
        info(`Update available: ${found.version} (current: ${found.currentVersion})`);
        setUpdate(found);
        setOpen(true);
      } else {
        info("No update available");
      }
    } catch (e) {
      console.error("Failed to check for updates:", e);
      const message = errorText(e, "Failed to check for updates");
      const more = checkDetails(e);
      logError(`UPDATE CHECK FAILED: ${message}\n${more}`);
      if (!mounted.current) return;
      setError(message);
      setDetails(more);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (!isDesktopShell()) return;
    void check();
    const timer = setInterval(() => void check(), CHECK_INTERVAL_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [check]);

  const install = async () => {
    if (!update) return;
    setDownloading(true);
    setError(null);
    setDetails(null);
    setMoveHelp(false);
    setPercentage(0);
    info(`Starting update download: v${update.version}`);
    let progress = NO_PROGRESS;
    try {
      await downloadAndInstall((e) => {
        progress = advance(progress, e);
        if (e.event === "Started") info(`Download started: ${progress.total} bytes`);
        if (e.event === "Finished") info(`Download finished (${progress.downloaded} bytes), installing update...`);
        setPercentage(progress.percentage);
      });
    } catch (e) {
      console.error("Failed to download and install update:", e);
      const message = errorText(e, "Failed to install update");
      const help = needsMoveToApplications(message);
      setMoveHelp(help);
      setError(help ? NOT_IN_APPLICATIONS : message);
      setDetails(installDetails(e));
      setDownloading(false);
      logError(installFailureRecord(e, update.version, progress.percentage, message));
      return;
    }
    info("Update installed successfully, relaunching app...");
    try {
      await relaunch();
    } catch (e) {
      const message = errorText(e, "Relaunch failed");
      logError(`Relaunch failed: ${message}. User will need to manually restart the app.`);
      setError(RESTART_FAILED);
      setDetails(message);
      setDownloading(false);
    }
  };

  const later = () => setOpen(false);
  const close = () => {
    setOpen(false);
    setError(null);
    setDetails(null);
    setMoveHelp(false);
  };

  const reveal = async () => {
    setRevealing(true);
    try {
      await revealAppInFinder();
      info("Revealed app in Finder for relocation");
    } catch (e) {
      console.error("Failed to reveal in Finder:", e);
      logError(`Failed to reveal app in Finder: ${errorText(e)}`);
    } finally {
      setRevealing(false);
    }
  };

  const copyDetails = async () => {
    try {
      await navigator.clipboard.writeText(errorReport(error, update?.version, details, new Date()));
      console.log("Error details copied to clipboard");
    } catch (e) {
      console.error("Failed to copy error details:", e);
    }
  };

  const footer = error ? (
    <>
      {moveHelp ? (
        <Button variant="outline" onClick={reveal} disabled={revealing}>
          {revealing ? "Opening..." : "Show in Finder"}
        </Button>
      ) : (
        <Button variant="outline" onClick={copyDetails}>
          Copy Error Details
        </Button>
      )}
      <Button onClick={close}>Close</Button>
    </>
  ) : !downloading ? (
    <>
      <Button variant="outline" onClick={later}>
        Later
      </Button>
      <Button onClick={install}>Update Now</Button>
    </>
  ) : null;

  return (
    <Dialog
      open={open}
      blocking
      title="Update Available"
      footer={footer}
      className="app-updater"
    >
      <div className="stack" data-testid="app-updater">
        {!downloading ? (
          <>
            <p>A new version of Korvane QA Platform is available.</p>
            {update?.version ? (
              <p>
                Version <strong>{update.version}</strong>
              </p>
            ) : null}
            {update?.body ? (
              <div className="update-notes" data-testid="update-notes">
                {update.body}
              </div>
            ) : null}
            <p>Would you like to download and install it now?</p>
          </>
        ) : percentage < 100 ? (
          <div className="stack" data-testid="update-progress">
            <span>Downloading update...</span>
            <ProgressBar value={percentage} />
            <span className="muted small">{percentage}%</span>
          </div>
        ) : (
          <p>Installing update and restarting...</p>
        )}
        {error ? (
          <div className="notice warning" role="alert">
            <p>{error}</p>
            {moveHelp ? (
              <>
                <p>To fix this and enable auto-updates:</p>
                <ol>
                  {MOVE_STEPS.map((s) => (
                    <li key={s}>{s}</li>
                  ))}
                </ol>
              </>
            ) : null}
          </div>
        ) : null}
      </div>
    </Dialog>
  );
}
