import { useEffect, useState } from "react";
import { Check, ChevronsUpDown, Settings2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList } from "@/components/ui/command";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { Tooltip } from "@/components/ui/tooltip";
import { useBrowserProfiles } from "../profiles-store";

export interface BrowserProfileSelectorProps {
  value: string | null | undefined;
  onChange: (profileId: string | null) => void;
  onManageProfiles?: () => void;
  disabled?: boolean;
  id?: string;
}

const DEFAULT_VALUE = "__default__";

export function BrowserProfileSelector({ value, onChange, onManageProfiles, disabled, id }: BrowserProfileSelectorProps) {
  const profiles = useBrowserProfiles((s) => s.profiles);
  const isLoading = useBrowserProfiles((s) => s.isLoading);
  const loadProfiles = useBrowserProfiles((s) => s.loadProfiles);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    loadProfiles().catch((e) => console.error("Failed to load profiles:", e));
  }, [loadProfiles]);

  const chosen = value ? profiles.find((p) => p.id === value) : undefined;
  const choose = (profileId: string | null) => {
    onChange(profileId);
    setOpen(false);
  };

  // While the list loads the picker is disabled, yet it keeps its place in the focus order:
  // a dialog that opens on it (the run configuration, which loads the list as it opens) gives
  // it the first focus, and it keeps that focus when the list arrives.
  return (
    <div className="row profile-selector">
      <Popover open={open && !isLoading} onOpenChange={(next) => setOpen(next && !isLoading)}>
        <PopoverTrigger asChild>
          <button
            id={id}
            type="button"
            role="combobox"
            aria-expanded={open && !isLoading}
            className="input select-trigger"
            disabled={disabled}
            aria-disabled={isLoading || undefined}
            data-testid="browser-profile-selector"
          >
            <span>{isLoading ? "Loading profiles..." : chosen ? chosen.name : "Default (temporary)"}</span>
            <ChevronsUpDown aria-hidden size={16} />
          </button>
        </PopoverTrigger>
        <PopoverContent align="start" className="profile-popover">
          <Command>
            <CommandInput placeholder="Search profiles..." />
            <CommandList>
              <CommandEmpty>
                {isLoading ? (
                  "Loading profiles..."
                ) : (
                  <>
                    <span>No profiles found.</span>
                    <br />
                    <span className="small">{onManageProfiles ? "Click Manage to create one." : "Create a profile from Settings."}</span>
                  </>
                )}
              </CommandEmpty>
              <CommandGroup>
                <CommandItem value={`${DEFAULT_VALUE} Default (temporary)`} onSelect={() => choose(null)}>
                  <span className="stack-tight">
                    <span>Default (temporary)</span>
                    <span className="muted small">Clean session, deleted after test</span>
                  </span>
                  {!value ? <Check aria-label="selected" size={16} /> : null}
                </CommandItem>
                {profiles.map((p) => (
                  <CommandItem key={p.id} value={`${p.id} ${p.name} ${p.description ?? ""}`} onSelect={() => choose(p.id)}>
                    <span className="stack-tight">
                      <span>{p.name}</span>
                      {p.description ? <span className="muted small">{p.description}</span> : null}
                    </span>
                    {value === p.id ? <Check aria-label="selected" size={16} /> : null}
                  </CommandItem>
                ))}
              </CommandGroup>
            </CommandList>
          </Command>
        </PopoverContent>
      </Popover>
      {onManageProfiles ? (
        <Tooltip content="Manage browser profiles">
          <Button size="icon" variant="outline" aria-label="Manage browser profiles" onClick={onManageProfiles}>
            <Settings2 size={16} />
          </Button>
        </Tooltip>
      ) : null}
    </div>
  );
}
