import { useState } from "react";
import type { Persona } from "@/lib/api/personas";
import { humanize, personaSeed, personaStyle } from "../avatar-styles";
import { PersonaAvatar } from "../PersonaAvatar";

export function PersonaDetailCard({ persona }: { persona: Persona }) {
  const [showConstraints, setShowConstraints] = useState(false);
  const constraints = persona.constraints ?? [];
  return (
    <div className="card persona-card" data-testid="persona-detail-card">
      <div className="row align-start">
        <PersonaAvatar style={personaStyle(persona)} seed={personaSeed(persona)} size={64} />
        <div className="grow">
          <div className="row">
            <h3 className="card-title">{persona.name}</h3>
            {persona.archetype ? <span className="chip">{humanize(persona.archetype)}</span> : null}
          </div>
          <p className="muted">{persona.description}</p>
        </div>
        <div className="stack-tight align-end">
          {persona.technical_proficiency ? <span className="chip">{humanize(persona.technical_proficiency)} Tech</span> : null}
          {persona.interaction_pace ? <span className="chip">{humanize(persona.interaction_pace)} Pace</span> : null}
          {persona.exploration_style ? <span className="chip">{humanize(persona.exploration_style)}</span> : null}
        </div>
      </div>
      <h4>Goals</h4>
      <ul>
        {(persona.goals ?? []).map((g, i) => (
          <li key={i}>{g}</li>
        ))}
      </ul>
      {constraints.length > 0 ? (
        <>
          <hr className="separator" />
          <div className="row space-between">
            <div>
              <h4>Constraints</h4>
              <p className="muted small">Limitations or constraints this persona faces.</p>
            </div>
            <button type="button" className="link" onClick={() => setShowConstraints((v) => !v)}>
              View details
            </button>
          </div>
          {showConstraints ? (
            <ul>
              {constraints.map((c, i) => (
                <li key={i}>{c}</li>
              ))}
            </ul>
          ) : null}
        </>
      ) : null}
    </div>
  );
}
