import { useState } from "react";
import { Trash2 } from "lucide-react";
import { format, formatDistanceToNow } from "date-fns";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { Tooltip } from "@/components/ui/tooltip";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { failureMessage, useBrowserProfiles, type BrowserProfile } from "../profiles-store";
import "../settings.css";

export function createdText(createdAt: number): string {
  return `Created ${format(new Date(createdAt * 1000), "MMM d, yyyy")}`;
}

export function lastUsedText(lastUsed?: number | null): string {
  return lastUsed ? `Last used ${formatDistanceToNow(new Date(lastUsed * 1000))} ago` : "Never used";
}

interface ProfileListProps {
  profiles: BrowserProfile[];
  /** "Launch" on the settings page, "Launch Browser" in the manager. */
  launchLabel: string;
  launchHint?: string;
  /** The manager asks before deleting; the settings page deletes at once. */
  confirmDelete?: boolean;
}

/** The profiles with their launch and delete buttons. */
export function ProfileList({ profiles, launchLabel, launchHint, confirmDelete = false }: ProfileListProps) {
  const launchProfileBrowser = useBrowserProfiles((s) => s.launchProfileBrowser);
  const deleteProfile = useBrowserProfiles((s) => s.deleteProfile);
  const [launching, setLaunching] = useState<Set<string>>(new Set());
  const [deleting, setDeleting] = useState<Set<string>>(new Set());
  const [confirming, setConfirming] = useState<BrowserProfile | null>(null);

  const mark = (set: typeof setLaunching, id: string, on: boolean) =>
    set((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const launch = async (profile: BrowserProfile) => {
    mark(setLaunching, profile.id, true);
    try {
      await launchProfileBrowser(profile.id);
      toast.success("Browser launched", {
        description: `You can now log in to your target sites. Changes will be saved to "${profile.name || "Profile"}".`,
        duration: 6_000,
      });
    } catch (e) {
      toast.error("Failed to launch browser", { description: failureMessage(e, "Please try again") });
    } finally {
      mark(setLaunching, profile.id, false);
    }
  };

  const remove = async (profile: BrowserProfile) => {
    mark(setDeleting, profile.id, true);
    try {
      await deleteProfile(profile.id);
      toast.success("Profile deleted", { description: `"${profile.name}" has been removed` });
    } catch (e) {
      toast.error("Failed to delete profile", { description: failureMessage(e, "Please try again") });
    } finally {
      mark(setDeleting, profile.id, false);
    }
  };

  const launchButton = (p: BrowserProfile) => (
    <Button size="sm" variant="outline" disabled={launching.has(p.id)} onClick={() => void launch(p)}>
      {launching.has(p.id) ? (
        <>
          <Spinner /> Launching...
        </>
      ) : (
        launchLabel
      )}
    </Button>
  );

  return (
    <>
      <ul className="profile-list" aria-label="Browser profiles">
        {profiles.map((p) => (
          <li key={p.id} className="profile-row" data-testid="profile-row">
            <div className="profile-info">
              <strong>{p.name}</strong>
              {p.description ? <p className="muted small clamp-2">{p.description}</p> : null}
              <p className="muted small">
                {createdText(p.created_at)} · {lastUsedText(p.last_used)}
              </p>
            </div>
            <div className="row">
              {launchHint ? <Tooltip content={launchHint}>{launchButton(p)}</Tooltip> : launchButton(p)}
              <Tooltip content="Delete this profile">
                <Button
                  size="icon"
                  variant="ghost"
                  aria-label={`Delete ${p.name}`}
                  disabled={deleting.has(p.id)}
                  onClick={() => (confirmDelete ? setConfirming(p) : void remove(p))}
                >
                  {deleting.has(p.id) ? <Spinner /> : <Trash2 size={16} />}
                </Button>
              </Tooltip>
            </div>
          </li>
        ))}
      </ul>
      <AlertDialog open={confirming !== null} onOpenChange={(open) => !open && setConfirming(null)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Delete Browser Profile?</AlertDialogTitle>
            <AlertDialogDescription>
              Are you sure you want to delete "{confirming?.name}"? This will permanently remove all saved cookies, session data, and
              browser settings for this profile.
              <br />
              <strong>This action cannot be undone.</strong>
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction
              onClick={() => {
                const profile = confirming;
                setConfirming(null);
                if (profile) void remove(profile);
              }}
            >
              Delete Profile
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}
