import { useEffect, useState } from "react";
import { invoke, isDesktopShell } from "@/lib/shell";
import { useAnalytics } from "@/stores/analytics";
import { ConsentDialog } from "./ConsentDialog";

export function ConsentGate() {
  const hasSeen = useAnalytics((s) => s.hasSeenConsentDialog);
  const [browserReady, setBrowserReady] = useState(!isDesktopShell());
  const [done, setDone] = useState(false);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let active = true;
    invoke<boolean>("check_chrome_installed")
      .then((installed) => active && setBrowserReady(installed === true))
      .catch((e) => {
        console.error("Failed to check Chrome installation:", e);
        if (active) setBrowserReady(false);
      });
    return () => {
      active = false;
    };
  }, []);

  return <ConsentDialog open={!hasSeen && browserReady && !done} onComplete={() => setDone(true)} />;
}
