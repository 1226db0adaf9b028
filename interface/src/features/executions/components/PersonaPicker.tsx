import { useEffect, useState } from "react";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { listPersonas, type PersonaSummary } from "@/lib/api/personas";
import { currentAccessToken } from "@/lib/api/access-token";
import { personaSeed, personaStyle } from "@/features/personas/avatar-styles";
import { PersonaAvatar } from "@/features/personas/PersonaAvatar";

type Row = PersonaSummary & { id: string };

export function PersonaPicker({ value, onChange, required = false }: { value: string | null | undefined; onChange(id: string): void; required?: boolean }) {
  const [personas, setPersonas] = useState<Row[]>([]);
  const [loading, setLoading] = useState(true);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");

  useEffect(() => {
    let active = true;
    void (async () => {
      try {
        const token = await currentAccessToken();
        if (!token) return;
        const answer = await listPersonas(token, { is_active: true });
        if (active) setPersonas((answer.personas ?? []).filter((p): p is Row => !!p.id));
      } catch (e) {
        console.error("Failed to load personas:", e);
      } finally {
        if (active) setLoading(false);
      }
    })();
    return () => {
      active = false;
    };
  }, []);

  const chosen = personas.find((p) => p.id === value);
  const q = query.trim().toLowerCase();
  const shown = q ? personas.filter((p) => (p.name ?? "").toLowerCase().includes(q)) : personas;

  return (
    <Popover open={open} onOpenChange={setOpen} modal>
      <PopoverTrigger asChild>
        <button type="button" className="picker-button" aria-label="User Persona" data-testid="persona-picker">
          {chosen ? (
            <>
              <PersonaAvatar style={personaStyle(chosen)} seed={personaSeed(chosen)} size={24} />
              <span>{chosen.name}</span>
            </>
          ) : (
            <span className="muted">{`Select persona${required ? " *" : ""}`}</span>
          )}
        </button>
      </PopoverTrigger>
      <PopoverContent className="popover persona-popover" style={{ width: 450 }}>
        <input aria-label="Search personas" placeholder="Search personas..." value={query} onChange={(e) => setQuery(e.target.value)} />
        <div role="listbox" aria-label="Personas" className="picker-list">
          {shown.length === 0 ? (
            loading ? (
              <p className="muted small">Loading personas...</p>
            ) : (
              <div className="small">
                <p>No personas found.</p>
                <p className="muted">Create a persona first from the Personas page.</p>
              </div>
            )
          ) : (
            shown.map((p) => (
              <button
                key={p.id}
                type="button"
                role="option"
                aria-selected={p.id === value}
                className="picker-row"
                onClick={() => {
                  onChange(p.id);
                  setOpen(false);
                }}
              >
                <span className="check" aria-hidden>
                  {p.id === value ? "✓" : ""}
                </span>
                <PersonaAvatar style={personaStyle(p)} seed={personaSeed(p)} size={32} />
                <span className="min0">
                  <span className="strong">{p.name}</span>
                  {p.description ? <span className="muted small truncate block">{p.description}</span> : null}
                </span>
              </button>
            ))
          )}
        </div>
      </PopoverContent>
    </Popover>
  );
}
