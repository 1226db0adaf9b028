// Chooses the browser profile of a run from the agent's own list of profiles.
import { useEffect, useState } from "react";
import { invoke, isDesktopShell } from "@/lib/shell";

export interface BrowserProfile {
  id: string;
  name: string;
  description?: string | null;
  created_at: number;
  last_used?: number | null;
}

export interface BrowserProfileSelectorProps {
  value: string | null | undefined;
  onChange(id: string | undefined): void;
  onManageProfiles?: () => void;
  disabled?: boolean;
}

const DEFAULT = "";

export function BrowserProfileSelector({ value, onChange, disabled }: BrowserProfileSelectorProps) {
  const [profiles, setProfiles] = useState<BrowserProfile[]>([]);
  const [loading, setLoading] = useState(false);
  useEffect(() => {
    if (!isDesktopShell()) return;
    let active = true;
    setLoading(true);
    invoke<BrowserProfile[]>("list_browser_profiles")
      .then((list) => active && setProfiles(Array.isArray(list) ? list : []))
      .catch((e) => console.warn("Failed to load browser profiles:", e))
      .finally(() => active && setLoading(false));
    return () => {
      active = false;
    };
  }, []);
  const known = !value || profiles.some((p) => p.id === value);
  return (
    <select
      aria-label="Browser Profile"
      disabled={disabled}
      value={value ?? DEFAULT}
      onChange={(e) => onChange(e.target.value === DEFAULT ? undefined : e.target.value)}
    >
      <option value={DEFAULT}>Default (temporary) — Clean session, deleted after test</option>
      {!known ? <option value={value ?? ""}>{loading ? "Loading profiles..." : value}</option> : null}
      {profiles.map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
          {p.description ? ` — ${p.description}` : ""}
        </option>
      ))}
    </select>
  );
}
