export const PERSONA_AVATAR_STYLES = [
  { value: "lorelei", label: "Lorelei", category: "character" },
  { value: "personas", label: "Personas", category: "character" },
  { value: "adventurer", label: "Adventurer", category: "character" },
  { value: "avataaars", label: "Avataaars", category: "character" },
  { value: "notionists", label: "Notionists", category: "character" },
  { value: "bottts", label: "Robots", category: "abstract" },
  { value: "pixelArt", label: "Pixel Art", category: "retro" },
  { value: "funEmoji", label: "Fun Emoji", category: "fun" },
  { value: "shapes", label: "Shapes", category: "geometric" },
  { value: "thumbs", label: "Thumbs", category: "simple" },
  { value: "icons", label: "Icons", category: "simple" },
] as const;

export type AvatarStyle = (typeof PERSONA_AVATAR_STYLES)[number]["value"];
export const AVATAR_STYLE_VALUES = PERSONA_AVATAR_STYLES.map((s) => s.value) as [AvatarStyle, ...AvatarStyle[]];
export const DEFAULT_AVATAR_STYLE: AvatarStyle = "lorelei";

export const isAvatarStyle = (style: unknown): style is AvatarStyle =>
  typeof style === "string" && (AVATAR_STYLE_VALUES as readonly string[]).includes(style);

/** The seed callers draw a persona with: its own seed, else its name. */
export const personaSeed = (p: { avatar_seed?: string | null; name?: string | null }) => p.avatar_seed || p.name || "";
export const personaStyle = (p: { avatar_style?: string | null }) => p.avatar_style || DEFAULT_AVATAR_STYLE;

/** "goal_oriented" → "Goal Oriented". */
export function humanize(value: string): string {
  return value
    .split("_")
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join(" ");
}
