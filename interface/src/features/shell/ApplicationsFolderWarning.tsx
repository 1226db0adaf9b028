import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Dialog } from "@/components/ui/dialog";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { invoke, isDesktopShell } from "@/lib/shell";

const HIDE_KEY = "korvane-hide-applications-folder-warning";
/**
 * Set once the warning has been shown. The window's session storage lasts through a reload of
 * the page (after the browser download, for example) but not to the next start of the agent,
 * so the warning is shown at most once per start.
 */
const SHOWN_KEY = "korvane-applications-folder-warning-shown";

function shownInThisStart(): boolean {
  try {
    return sessionStorage.getItem(SHOWN_KEY) === "true";
  } catch {
    return false;
  }
}

function markShown(): void {
  try {
    sessionStorage.setItem(SHOWN_KEY, "true");
  } catch {
    /* no session storage: a reload may show the warning again */
  }
}

export function ApplicationsFolderWarning() {
  const [open, setOpen] = useState(false);
  const [dontShow, setDontShow] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!isDesktopShell()) return;
    try {
      if (localStorage.getItem(HIDE_KEY) === "true") return;
    } catch {
      /* no storage: show the warning */
    }
    if (shownInThisStart()) return;
    let active = true;
    invoke<boolean>("is_in_applications_folder")
      .then((inside) => {
        if (!active || inside !== false) return;
        markShown();
        setOpen(true);
      })
      .catch((e) => console.error("Failed to check app location:", e));
    return () => {
      active = false;
    };
  }, []);

  const close = () => {
    if (dontShow) {
      try {
        localStorage.setItem(HIDE_KEY, "true");
      } catch {
        /* ignore */
      }
    }
    setOpen(false);
  };

  const reveal = async () => {
    setBusy(true);
    try {
      await invoke("reveal_app_in_finder");
      toast.success("Opening Finder...");
    } catch (e) {
      console.error("Failed to reveal in Finder:", e);
      const message = typeof e === "string" ? e : e instanceof Error ? e.message : "";
      toast.error("Failed to open Finder", { description: message || "Please locate the app manually." });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => (!next ? close() : undefined)}
      title="App Location Warning"
      description="Korvane must be in your Applications folder to receive updates."
      footer={
        <>
          <Button variant="secondary" onClick={close}>
            Dismiss
          </Button>
          <Button onClick={reveal} disabled={busy}>
            {busy ? "Opening..." : "Show in Finder"}
          </Button>
        </>
      }
    >
      <div className="stack">
        <p>
          The app is currently running from outside <code>/Applications</code>, which prevents automatic updates from working
          properly.
        </p>
        <div>
          <strong>To fix this:</strong>
          <ol>
            <li>Click the &quot;Show in Finder&quot; button below</li>
            <li>Drag the app to your Applications folder</li>
            <li>Restart Korvane from Applications</li>
          </ol>
        </div>
        <label className="row" htmlFor="hide-location-warning">
          <Checkbox id="hide-location-warning" checked={dontShow} onCheckedChange={setDontShow} />
          <span>Don&apos;t show this again</span>
        </label>
      </div>
    </Dialog>
  );
}
