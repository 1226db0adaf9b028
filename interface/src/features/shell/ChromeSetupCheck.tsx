import { useCallback, useEffect, useState } from "react";
import { invoke, isDesktopShell, listen } from "@/lib/shell";
import { ChromeSetupDialog } from "./ChromeSetupDialog";

export function ChromeSetupCheck() {
  const inShell = isDesktopShell();
  const [checked, setChecked] = useState(false);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!inShell) return;
    let active = true;
    invoke<boolean>("check_chrome_installed")
      .then((installed) => {
        if (active && installed !== true) setOpen(true);
      })
      .catch((e) => {
        console.error("Failed to check Chrome installation:", e);
        if (active) setOpen(true);
      })
      .finally(() => active && setChecked(true));

    let unlisten: (() => void) | null = null;
    listen("chrome-missing", () => {
      console.warn("[ChromeSetupCheck] Browser engine missing; opening setup");
      setOpen(true);
    })
      .then((u) => (active ? (unlisten = u) : u()))
      .catch((e) => console.warn("[ChromeSetupCheck] listen failed:", e));
    return () => {
      active = false;
      unlisten?.();
    };
  }, [inShell]);

  const onComplete = useCallback(() => {
    setOpen(false);
    window.location.reload();
  }, []);

  if (!inShell || !checked) return null;
  return <ChromeSetupDialog open={open} onComplete={onComplete} />;
}
