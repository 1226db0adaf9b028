// After the bundle is written: the not-found copies the asset server expects
// ("/404.html", "/404/index.html"), and a check that no page carries an inline
// script (the window's policy admits only the scripts hashed at build time).
import { copyFileSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const out = process.argv[2] || "dist";
const index = join(out, "index.html");
copyFileSync(index, join(out, "404.html"));
mkdirSync(join(out, "404"), { recursive: true });
copyFileSync(index, join(out, "404", "index.html"));

const pages = readdirSync(out, { recursive: true }).filter((f) => String(f).endsWith(".html"));
for (const page of pages) {
  const html = readFileSync(join(out, String(page)), "utf8");
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    if (m[2].trim()) {
      console.error(`inline script in ${page}: the window's policy would refuse it`);
      process.exit(1);
    }
  }
}
console.log(`postbuild: ${pages.length + 0} pages checked in ${out}`);
