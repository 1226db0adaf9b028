import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Spinner } from "@/components/ui/spinner";
import { invoke, isDesktopShell } from "@/lib/shell";
import { BrowserProfileManager } from "@/features/settings/components/BrowserProfileManager";
import { BrowserProfileSelector } from "@/features/settings/components/BrowserProfileSelector";
import { useExecutionPreferences } from "../preferences-store";
import { PersonaPicker } from "./PersonaPicker";

export interface RunConfiguration {
  browserProfileId?: string;
  personaId?: string;
}

export interface ExecutionConfigDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  flowName?: string | null;
  onConfirm(config: RunConfiguration): Promise<void> | void;
  isExecuting: boolean;
}

export function ExecutionConfigDialog({ open, onOpenChange, flowName, onConfirm, isExecuting }: ExecutionConfigDialogProps) {
  const lastPersonaId = useExecutionPreferences((s) => s.lastPersonaId);
  const setLastPersonaId = useExecutionPreferences((s) => s.setLastPersonaId);
  const [profileId, setProfileId] = useState<string | undefined>();
  const [personaId, setPersonaId] = useState<string | undefined>();
  const [managing, setManaging] = useState(false);

  useEffect(() => {
    if (!open) return;
    let active = true;
    void (async () => {
      if (isDesktopShell()) {
        try {
          const selected = await invoke<string | null>("get_selected_browser_profile");
          if (active && selected) setProfileId(selected);
        } catch (e) {
          console.warn("Failed to load last browser profile:", e);
        }
      }
      if (active && lastPersonaId !== null) setPersonaId(lastPersonaId);
    })();
    return () => {
      active = false;
    };
  }, [open, lastPersonaId]);

  // Escape, a click outside and the close button dismiss the dialog and forget the choices.
  const dismiss = (next: boolean) => {
    if (!next) {
      setProfileId(undefined);
      setPersonaId(undefined);
    }
    onOpenChange(next);
  };

  const run = async () => {
    if (isDesktopShell()) {
      try {
        await invoke("set_selected_browser_profile", { profileId: profileId ?? null });
      } catch (e) {
        console.warn("Failed to persist browser profile:", e);
      }
    }
    setLastPersonaId(personaId ?? null);
    await onConfirm({ browserProfileId: profileId, personaId });
  };

  return (
    <Dialog
      open={open}
      onOpenChange={dismiss}
      title={
        <>
          <span aria-hidden>▶</span> Run Test Flow
        </>
      }
      description={`Configure execution options for "${flowName || "Unknown flow"}"`}
      footer={
        <>
          <Button variant="outline" disabled={isExecuting} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button disabled={isExecuting} onClick={() => void run()}>
            {isExecuting ? (
              <>
                <Spinner /> Starting...
              </>
            ) : (
              <>
                <span aria-hidden>▶</span> Run Test
              </>
            )}
          </Button>
        </>
      }
    >
      <div className="stack">
        <section className="stack-tight">
          <h4>Browser Profile</h4>
          <BrowserProfileSelector
            value={profileId}
            onChange={(id) => setProfileId(id ?? undefined)}
            disabled={isExecuting}
            onManageProfiles={() => setManaging(true)}
          />
          <p className="muted small">Choose a persistent profile to preserve cookies and session data during execution.</p>
          <button type="button" className="link small" disabled={isExecuting} onClick={() => setManaging(true)}>
            Manage profiles
          </button>
        </section>
        <section className="stack-tight">
          <h4>User Persona</h4>
          <PersonaPicker value={personaId} onChange={setPersonaId} />
          <p className="muted small">Select a user persona to influence test behavior and interactions.</p>
        </section>
      </div>
      <BrowserProfileManager open={managing} onOpenChange={setManaging} />
    </Dialog>
  );
}
