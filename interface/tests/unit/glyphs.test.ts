import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

// Symbols in the interface's texts must be drawn by a text font of the machine; pictures
// come from the icon set. Only the system's own texts that carry an emoji (notification
// titles) rely on the emoji font that the install script adds.
const EMOJI_TEXTS = ["✅ Report Ready", "❌ Report Failed"];

const fontconfig = spawnSync("fc-list", ["--version"]).status === 0;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sources(join(dir, e.name)) : /\.(tsx?|css)$/.test(e.name) ? [join(dir, e.name)] : [],
  );
}

/** The code point ranges of the machine's fonts, emoji fonts left out. */
function textFontRanges(): [number, number][] {
  const out = spawnSync("fc-list", ["--format", "%{family}|%{charset}\n"], { encoding: "utf8" }).stdout;
  return out
    .split("\n")
    .filter((line) => line.includes("|") && !/emoji/i.test(line.split("|")[0]))
    .flatMap((line) =>
      line
        .split("|")[1]
        .split(" ")
        .filter(Boolean)
        .map((range): [number, number] => {
          const [from, to = from] = range.split("-").map((h) => parseInt(h, 16));
          return [from, to];
        }),
    );
}

describe("symbols in the interface", () => {
  it.skipIf(!fontconfig)("are drawn by a text font, except in the system's emoji texts", () => {
    const ranges = textFontRanges();
    const drawn = (ch: string) => ranges.some(([from, to]) => ch.codePointAt(0)! >= from && ch.codePointAt(0)! <= to);
    const missing: string[] = [];
    for (const file of sources("src")) {
      const text = EMOJI_TEXTS.reduce((s, allowed) => s.split(allowed).join(""), readFileSync(file, "utf8"));
      for (const [ch] of text.matchAll(/\p{Extended_Pictographic}|[\u2190-\u2bff]/gu)) {
        if (!drawn(ch)) missing.push(`${relative("src", file)}: ${ch} (U+${ch.codePointAt(0)!.toString(16).toUpperCase()})`);
      }
    }
    expect(missing).toEqual([]);
  });
});
