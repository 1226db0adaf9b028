import { PERSONA_AVATAR_STYLES } from "../avatar-styles";
import { PersonaAvatar } from "../PersonaAvatar";

export function AvatarStylePicker({ value, seed, onChange }: { value: string; seed: string; onChange: (style: string) => void }) {
  return (
    <div className="avatar-style-grid" role="group" aria-label="Avatar Style">
      {PERSONA_AVATAR_STYLES.map((s) => (
        <button
          key={s.value}
          type="button"
          className={`avatar-style${s.value === value ? " selected" : ""}`}
          aria-label={s.label}
          aria-pressed={s.value === value}
          data-style={s.value}
          onClick={() => onChange(s.value)}
        >
          <PersonaAvatar style={s.value} seed={seed} size={48} />
          <span className="small">{s.label}</span>
        </button>
      ))}
    </div>
  );
}
