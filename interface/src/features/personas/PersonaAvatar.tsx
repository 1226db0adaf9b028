import { useMemo } from "react";
import { createAvatar, type Style } from "@dicebear/core";
import * as adventurer from "@dicebear/adventurer";
import * as avataaars from "@dicebear/avataaars";
import * as bottts from "@dicebear/bottts";
import * as funEmoji from "@dicebear/fun-emoji";
import * as icons from "@dicebear/icons";
import * as lorelei from "@dicebear/lorelei";
import * as notionists from "@dicebear/notionists";
import * as personas from "@dicebear/personas";
import * as pixelArt from "@dicebear/pixel-art";
import * as shapes from "@dicebear/shapes";
import * as thumbs from "@dicebear/thumbs";
import { isAvatarStyle, type AvatarStyle } from "./avatar-styles";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const KIT: Record<AvatarStyle, Style<any>> = {
  lorelei,
  personas,
  adventurer,
  avataaars,
  notionists,
  bottts,
  pixelArt,
  funEmoji,
  shapes,
  thumbs,
  icons,
};

/** The SVG data address of one avatar, or null for a style the kit does not know. */
export function avatarDataUri(style: string, seed: string, size: number): string | null {
  if (!isAvatarStyle(style)) return null;
  return createAvatar(KIT[style], { seed, size, radius: 50 }).toDataUri();
}

export function PersonaAvatar({ style, seed, size = 40, className = "" }: { style: string; seed: string; size?: number; className?: string }) {
  const uri = useMemo(() => avatarDataUri(style, seed, size), [style, seed, size]);
  if (!uri) {
    return (
      <span className={`persona-avatar unknown ${className}`.trim()} style={{ width: size, height: size }} aria-label="Persona avatar">
        ?
      </span>
    );
  }
  return <img className={`persona-avatar ${className}`.trim()} src={uri} width={size} height={size} alt="Persona avatar" />;
}
