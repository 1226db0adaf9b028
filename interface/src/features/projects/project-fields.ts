import type { Project, ProjectFields } from "@/lib/records/projects";

/** Tags typed as "a, b, c": trimmed pieces, empty ones dropped. */
export function parseTags(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter(Boolean);
}

/** The fields a save sends: no description in a create, null for an emptied one in an edit. */
export function projectFields(form: { name: string; description: string; tags: string }, mode: "create" | "edit"): ProjectFields {
  const description = form.description.trim();
  const fields: ProjectFields = { name: form.name.trim(), tags: parseTags(form.tags) };
  if (description) fields.description = description;
  else if (mode === "edit") fields.description = null;
  return fields;
}

/** Projects whose name or description holds the search text, ignoring case; all for a blank search. */
export function searchProjects(projects: Project[], search: string): Project[] {
  if (!search.trim()) return projects;
  const needle = search.toLowerCase();
  return projects.filter((p) => p.name.toLowerCase().includes(needle) || (p.description ?? "").toLowerCase().includes(needle));
}

/** How the banner greets the user. */
export function bannerName(profile: { first_name?: string | null; email?: string | null } | null | undefined): string {
  if (profile?.first_name) return profile.first_name;
  const email = profile?.email;
  if (email) return email.split("@")[0];
  return "there";
}
