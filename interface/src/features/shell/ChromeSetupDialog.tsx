import { useCallback, useEffect, useState } from "react";
import { Dialog } from "@/components/ui/dialog";
import { Button } from "@/components/ui/button";
import { ProgressBar } from "@/components/ui/progress";
import { Spinner } from "@/components/ui/spinner";
import { errorText, invoke, listen } from "@/lib/shell";
import { formatBytes, formatEta } from "./format";

export interface DownloadProgress {
  percentage: number;
  downloadedBytes: number;
  totalBytes: number;
  speedMbps: number;
  etaSeconds: number;
}

export function ChromeSetupDialog({ open, onComplete }: { open: boolean; onComplete: () => void }) {
  const [repair, setRepair] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [complete, setComplete] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    let active = true;
    const unlisteners: (() => void)[] = [];
    let completeTimer: ReturnType<typeof setTimeout> | undefined;

    void (async () => {
      try {
        const [ever, installed] = await Promise.all([
          invoke<boolean>("get_chrome_ever_installed"),
          invoke<boolean>("check_chrome_installed"),
        ]);
        if (active) setRepair(ever === true && installed === false);
      } catch {
        if (active) setRepair(false);
      }
    })();

    const keep = (p: Promise<() => void>) =>
      p.then((u) => (active ? unlisteners.push(u) : u())).catch((e) => console.warn("[ChromeSetupDialog] listen failed:", e));
    keep(listen<DownloadProgress>("chrome-download-progress", (e) => setProgress(e.payload)));
    keep(
      listen("chrome-download-complete", () => {
        setComplete(true);
        setDownloading(false);
        completeTimer = setTimeout(onComplete, 1_000);
      }),
    );

    return () => {
      active = false;
      if (completeTimer) clearTimeout(completeTimer);
      for (const u of unlisteners) u();
    };
  }, [open, onComplete]);

  const download = useCallback(async () => {
    setError(null);
    setDownloading(true);
    setProgress(null);
    try {
      await invoke("download_chrome_runtime");
    } catch (e) {
      console.error("Chrome download failed:", e);
      setError(errorText(e, String(e)));
      setDownloading(false);
    }
  }, []);

  const title = repair ? "Repair Browser Engine" : "Browser Engine Setup";
  const description = repair
    ? "Chrome for Testing is missing or corrupted. Click below to repair the installation."
    : "Korvane requires Chrome for Testing to run automated tests. This is a one-time download.";

  return (
    <Dialog open={open} blocking title={title} description={description} className="chrome-setup">
      {!downloading && !complete && !error ? (
        <div className="stack">
          <div className="info-box">
            <div>
              <strong>Download size:</strong> ~120-150 MB
            </div>
            <div>
              <strong>Installation location:</strong> Application Support directory
            </div>
            <div>
              <strong>Internet connection:</strong> Required
            </div>
          </div>
          <Button onClick={download}>{repair ? "Repair Chrome for Testing" : "Download Chrome for Testing"}</Button>
        </div>
      ) : null}

      {downloading && progress ? (
        <div className="stack" data-testid="chrome-progress">
          <div className="row space-between">
            <span>Downloading...</span>
            <span>{Math.round(progress.percentage)}%</span>
          </div>
          <ProgressBar value={progress.percentage} />
          <div className="row space-between muted small">
            <span>
              {formatBytes(progress.downloadedBytes)} / {formatBytes(progress.totalBytes)}
            </span>
            <span>
              {progress.speedMbps.toFixed(1)} MB/s · {formatEta(progress.etaSeconds)} remaining
            </span>
          </div>
        </div>
      ) : null}

      {downloading && !progress ? (
        <div className="row">
          <Spinner /> <span>Preparing download...</span>
        </div>
      ) : null}

      {complete ? <div className="notice success">Chrome for Testing installed successfully! Starting application...</div> : null}

      {error ? (
        <div className="stack">
          <div className="notice error">{error}</div>
          <Button onClick={download}>Try Again</Button>
        </div>
      ) : null}

      {!downloading && !complete ? (
        <p className="muted small">
          {repair ? "Repairing will replace any corrupted or missing files" : "This download is required to run automated browser tests"}
        </p>
      ) : null}
    </Dialog>
  );
}
