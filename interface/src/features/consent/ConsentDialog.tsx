import { useState } from "react";
import { toast } from "sonner";
import { Dialog } from "@/components/ui/dialog";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { applyConsent } from "./apply";
import { CONSENT_ITEMS, type ConsentItemId } from "./items";

export function ConsentDialog({ open, onComplete }: { open: boolean; onComplete: () => void }) {
  const [choices, setChoices] = useState<Record<ConsentItemId, boolean>>({
    notifications: true,
    telemetry: true,
    analytics: true,
    sessionReplay: true,
  });
  const [expanded, setExpanded] = useState<Partial<Record<ConsentItemId, boolean>>>({});
  const [saving, setSaving] = useState(false);

  const proceed = async () => {
    setSaving(true);
    try {
      await applyConsent(choices);
      toast.success("Preferences saved successfully");
      onComplete();
    } catch (e) {
      console.error("Failed to save consent preferences:", e);
      toast.error("Failed to save preferences", { description: (e instanceof Error && e.message) || "Please try again." });
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open={open}
      blocking
      title="Welcome to Korvane"
      description={
        <>
          <strong>Your privacy is important to us.</strong>
          <br />
          Please review and customize your privacy preferences below. You can change these settings anytime in the Settings page.
        </>
      }
      footer={
        <div className="stack full">
          <p className="muted small">
            By continuing, you agree to our data practices as described above.
            <br />
            You can modify these settings anytime in Settings → Privacy &amp; Security.
          </p>
          <Button onClick={proceed} disabled={saving}>
            {saving ? "Saving..." : "Continue"}
          </Button>
        </div>
      }
    >
      <div className="stack">
        {CONSENT_ITEMS.map((item) => (
          <div key={item.id} className="consent-item">
            <label className="row" htmlFor={`consent-${item.id}`}>
              <Checkbox
                id={`consent-${item.id}`}
                checked={choices[item.id]}
                onCheckedChange={(v) => setChoices((c) => ({ ...c, [item.id]: v }))}
              />
              <span>
                <strong>{item.title}</strong>
                <br />
                <span className="muted small">{item.description}</span>
              </span>
            </label>
            <button type="button" className="link small" onClick={() => setExpanded((x) => ({ ...x, [item.id]: !x[item.id] }))}>
              {expanded[item.id] ? "Hide details" : "Learn more"}
            </button>
            {expanded[item.id] ? <p className="muted small">{item.details}</p> : null}
          </div>
        ))}
      </div>
    </Dialog>
  );
}
