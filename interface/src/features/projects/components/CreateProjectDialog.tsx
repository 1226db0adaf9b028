import { useEffect, useState, type FormEvent } from "react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { createProject, updateProject, type Project } from "@/lib/records/projects";
import { projectFields } from "../project-fields";
import "../projects.css";

export interface CreateProjectDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  profileId: string | null | undefined;
  onProjectCreated: (project: Project) => void;
  project?: Project | null;
  mode?: "create" | "edit";
  onProjectUpdated?: (project: Project) => void;
}

const EMPTY_FORM = { name: "", description: "", tags: "" };

/** Creates a project, or edits one when opened in edit mode with a project. */
export function CreateProjectDialog({ open, onOpenChange, profileId, onProjectCreated, project, mode = "create", onProjectUpdated }: CreateProjectDialogProps) {
  const editing = mode === "edit" && !!project;
  const [form, setForm] = useState(EMPTY_FORM);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (editing) {
      if (open) setForm({ name: project.name, description: project.description ?? "", tags: (project.tags ?? []).join(", ") });
    } else {
      setForm(EMPTY_FORM);
    }
  }, [open, editing, project]);

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    if (!form.name.trim()) {
      toast.error("Project name is required");
      return;
    }
    if (!profileId) return;
    setSaving(true);
    const fields = projectFields(form, editing ? "edit" : "create");
    if (editing) {
      const { data, error } = await updateProject(profileId, { ...fields, id: project.id });
      if (error || !data) {
        toast.error(error?.message || "Unable to update project", { description: error?.details });
        setSaving(false);
        return;
      }
      toast.success("Project updated");
      onProjectUpdated?.(data);
      setSaving(false);
      onOpenChange(false);
      return;
    }
    const { data, error } = await createProject(profileId, fields);
    if (error || !data) {
      toast.error(error?.message || "Unable to create project", { description: error?.details });
      setSaving(false);
      return;
    }
    toast.success("Project created");
    onProjectCreated(data);
    setForm(EMPTY_FORM);
    setSaving(false);
    onOpenChange(false);
  };

  const field = (key: keyof typeof EMPTY_FORM) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: e.target.value })),
  });

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={editing ? "Edit project" : "Create project"}
      description="Group discoveries, flows, and sessions under a shared workspace."
    >
      <form className="stack" onSubmit={(e) => void onSubmit(e)} noValidate>
        <label className="field">
          <span>Project name</span>
          <input autoFocus placeholder="Checkout funnel, Marketing site, Admin portal" {...field("name")} />
        </label>
        <label className="field">
          <span>Description</span>
          <textarea rows={2} placeholder="What flows or areas does this project cover?" {...field("description")} />
        </label>
        <label className="field">
          <span>Tags (comma separated)</span>
          <input placeholder="auth, payments, onboarding" {...field("tags")} />
        </label>
        <div className="dialog-footer">
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button type="submit" disabled={saving}>
            {saving ? "Saving..." : editing ? "Save changes" : "Create project"}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
