// Serves a built interface the way the window's asset server resolves paths:
// the path itself, then ".html", then "/index.html", then the root page.
import { existsSync, readFileSync, statSync } from "node:fs";
import http from "node:http";
import { extname, join, normalize, sep } from "node:path";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

export function resolveAsset(root: string, rawPath: string): string | null {
  let path = rawPath.split("?")[0];
  if (path.endsWith("/")) path = path.slice(0, -1);
  try {
    path = decodeURIComponent(path);
  } catch {
    /* keep the raw text */
  }
  path = path.startsWith("/") ? path.slice(1) : path;
  if (!path) path = "index.html";
  const inside = (p: string) => {
    const full = normalize(join(root, p));
    return full.startsWith(normalize(root) + sep) || full === normalize(root) ? full : null;
  };
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, "index.html"]) {
    const full = inside(candidate);
    if (full && existsSync(full) && statSync(full).isFile()) return full;
  }
  return null;
}

export function startStaticServer(root: string, csp: string): Promise<{ url: string; close(): Promise<void> }> {
  const server = http.createServer((req, res) => {
    const file = resolveAsset(root, req.url || "/");
    if (!file) {
      res.writeHead(404);
      res.end("not found");
      return;
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      resolve({
        url: `http://127.0.0.1:${port}`,
        close: () =>
          new Promise<void>((r) => {
            server.close(() => r());
            server.closeAllConnections();
          }),
      });
    });
  });
}
