import { useState, type FormEvent } from "react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Spinner } from "@/components/ui/spinner";
import { Textarea } from "@/components/ui/textarea";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { failureMessage, useBrowserProfiles } from "../profiles-store";
import { ProfileList } from "./ProfileList";

export function BrowserProfileManager({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const profiles = useBrowserProfiles((s) => s.profiles);
  const createProfile = useBrowserProfiles((s) => s.createProfile);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [creating, setCreating] = useState(false);

  const create = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (!trimmed) {
      toast.error("Profile name is required");
      return;
    }
    setCreating(true);
    try {
      const profile = await createProfile(trimmed, description.trim() || null);
      toast.success("Profile created", { description: `"${profile.name}" is ready to use` });
      setName("");
      setDescription("");
    } catch (err) {
      toast.error("Failed to create profile", { description: failureMessage(err, "Please try again") });
    } finally {
      setCreating(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      className="dialog-wide"
      title="Manage Browser Profiles"
      description="Create and manage persistent browser profiles for authenticated testing. Profiles preserve cookies, localStorage, and session data between tests."
    >
      <div className="stack">
        <Card>
          <CardHeader>
            <CardTitle>Create New Profile</CardTitle>
            <CardDescription>Add a new browser profile to reuse for future tests</CardDescription>
          </CardHeader>
          <CardContent>
            <form className="stack" onSubmit={create}>
              <div className="field">
                <Label htmlFor="profile-name">Profile Name *</Label>
                <Input
                  id="profile-name"
                  value={name}
                  maxLength={100}
                  disabled={creating}
                  placeholder="e.g., Production Login, Staging Account"
                  onChange={(e) => setName(e.target.value)}
                />
              </div>
              <div className="field">
                <Label htmlFor="profile-description">Description (Optional)</Label>
                <Textarea
                  id="profile-description"
                  rows={2}
                  value={description}
                  maxLength={500}
                  disabled={creating}
                  placeholder="e.g., Pre-logged in to production with admin credentials"
                  onChange={(e) => setDescription(e.target.value)}
                />
              </div>
              <div className="row">
                <Button type="submit" disabled={creating || !name.trim()}>
                  {creating ? (
                    <>
                      <Spinner /> Creating...
                    </>
                  ) : (
                    "Create Profile"
                  )}
                </Button>
              </div>
            </form>
          </CardContent>
        </Card>
        <h4 className="section-heading">Your Profiles ({profiles.length})</h4>
        {profiles.length === 0 ? (
          <p className="muted">No profiles yet. Create your first profile above to get started.</p>
        ) : (
          <ProfileList
            profiles={profiles}
            launchLabel="Launch Browser"
            launchHint="Launch browser to log in or configure this profile"
            confirmDelete
          />
        )}
      </div>
    </Dialog>
  );
}
