#!/usr/bin/env python3
"""Turns app-config/ and the exported interface into C++ sources.

  gen_context.py config --config korvane.conf.json --capabilities capabilities \
                        --manifests permissions/manifests.json [--img-src ORIGIN]... --out context_data.cpp
  gen_context.py assets --dist ../interface/dist --icon icons/icon.png --out assets_data.cpp

"config" writes the configuration document, the policy string and the resolved
permission grants. "assets" writes the table of interface files (Brotli bodies), the CSP
hashes of every script file and of every script element of every page, and the icon.
A distribution folder without index.html (the interface was not built) is an error: a
build never ships without its interface. The window tests embed their own test page the
same way, from tests/window/test-page.
"""
import argparse
import base64
import ctypes
import ctypes.util
import hashlib
import html.parser
import json
import os
import re
import sys
from pathlib import Path

STYLE_NONCE_PLACEHOLDER = "__KORVANE_STYLE_NONCE__"

MIME = {
    ".html": "text/html", ".htm": "text/html", ".js": "text/javascript", ".mjs": "text/javascript",
    ".css": "text/css", ".json": "application/json", ".map": "application/json", ".txt": "text/plain",
    ".svg": "image/svg+xml", ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg",
    ".gif": "image/gif", ".webp": "image/webp", ".ico": "image/x-icon", ".woff2": "font/woff2",
    ".woff": "font/woff", ".ttf": "font/ttf", ".otf": "font/otf", ".wasm": "application/wasm",
    ".xml": "application/xml", ".webmanifest": "application/manifest+json",
}


def mime_of(key, body):
    ext = os.path.splitext(key)[1].lower()
    if ext in MIME:
        return MIME[ext]
    head = body[:64].lstrip().lower()
    if head.startswith(b"<!doctype html") or head.startswith(b"<html"):
        return "text/html"
    if body.startswith(b"\x89PNG"):
        return "image/png"
    return "application/octet-stream"


# ---------------------------------------------------------------------------- brotli

class Brotli:
    def __init__(self):
        name = ctypes.util.find_library("brotlienc") or "libbrotlienc.so.1"
        self.lib = ctypes.CDLL(name)
        self.lib.BrotliEncoderMaxCompressedSize.restype = ctypes.c_size_t
        self.lib.BrotliEncoderMaxCompressedSize.argtypes = [ctypes.c_size_t]
        self.lib.BrotliEncoderCompress.restype = ctypes.c_int
        self.lib.BrotliEncoderCompress.argtypes = [
            ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_size_t, ctypes.c_char_p,
            ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p]

    def compress(self, data, quality=9):
        cap = max(self.lib.BrotliEncoderMaxCompressedSize(len(data)), 64)
        out = ctypes.create_string_buffer(cap)
        size = ctypes.c_size_t(cap)
        if not self.lib.BrotliEncoderCompress(quality, 22, 0, len(data), data, ctypes.byref(size), out):
            raise RuntimeError("Brotli compression failed")
        return out.raw[:size.value]


# ---------------------------------------------------------------------------- hashes

def csp_hash(data):
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


class ScriptCollector(html.parser.HTMLParser):
    """Collects the text of every script element, in document order."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.scripts = []
        self._current = None

    def handle_starttag(self, tag, attrs):
        if tag == "script":
            self._current = []

    def handle_startendtag(self, tag, attrs):
        if tag == "script":
            self.scripts.append("")

    def handle_endtag(self, tag):
        if tag == "script" and self._current is not None:
            self.scripts.append("".join(self._current))
            self._current = None

    def handle_data(self, data):
        if self._current is not None:
            self._current.append(data)


def page_hashes(text):
    p = ScriptCollector()
    p.feed(text)
    p.close()
    return [csp_hash(s.encode("utf-8")) for s in p.scripts]


STYLE_TAG = re.compile(r"<style(?=[\s>])([^>]*)>", re.IGNORECASE)


def add_style_nonces(text):
    """Marks every inline style element without a nonce for a per-response nonce."""
    def repl(m):
        attrs = m.group(1)
        if re.search(r"\bnonce\s*=", attrs, re.IGNORECASE):
            return m.group(0)
        return '<style nonce="%s"%s>' % (STYLE_NONCE_PLACEHOLDER, attrs)
    return STYLE_TAG.sub(repl, text)


# ---------------------------------------------------------------------------- C++ output

def cpp_bytes(data, width=120):
    """Adjacent string literals holding exactly these bytes (octal escapes, 3 digits)."""
    out, line = [], []
    n = 0
    for b in data:
        if 32 <= b < 127 and b not in (34, 92, 63):
            piece = chr(b)
        else:
            piece = "\\%03o" % b
        line.append(piece)
        n += len(piece)
        if n >= width:
            out.append('"' + "".join(line) + '"')
            line, n = [], 0
    if line or not out:
        out.append('"' + "".join(line) + '"')
    return "\n    ".join(out)


def cpp_text(s):
    return cpp_bytes(s.encode("utf-8"))


def write_if_changed(path, text):
    path = Path(path)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_suffix(path.suffix + ".tmp")
    tmp.write_text(text, encoding="utf-8")
    tmp.replace(path)


# ---------------------------------------------------------------------------- config

def csp_string(directives):
    return " ".join("%s %s;" % (d[0], " ".join(d[1:])) for d in directives)


# An origin the policy may name: scheme, host and an optional port, nothing else.
ORIGIN = re.compile(r"^https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?$")


def add_img_sources(conf, sources):
    """Adds origins to the policy's img-src (the demo build's stand-in cloud serves its
    stored images from this machine); the release build adds none."""
    for source in sources:
        if not ORIGIN.match(source):
            sys.exit("gen_context: --img-src %r is not an origin (scheme://host[:port])" % source)
    for directive in conf["app"]["security"]["csp"]:
        if directive[0] == "img-src":
            directive.extend(s for s in sources if s not in directive[1:])
            return
    if sources:
        sys.exit("gen_context: the configuration's policy has no img-src to add to")


def resolve_permissions(capability_files, manifests):
    sets = manifests.get("sets", {})
    modules = manifests["modules"]
    allowed, scopes = {}, {}
    next_scope = 0

    def expand(identifier):
        if identifier in sets:
            out = []
            for inner in sets[identifier]:
                out += expand(inner)
            return out
        parts = identifier.split(":")
        if parts[0] == "core" and len(parts) == 3:
            module, perm = parts[1], parts[2]
        elif len(parts) == 2:
            module, perm = parts
        else:
            raise SystemExit("unknown permission %r" % identifier)
        if module not in modules or perm not in modules[module]["permissions"]:
            raise SystemExit("unknown permission %r" % identifier)
        return [(module, cmd) for cmd in modules[module]["permissions"][perm]]

    for cap_file in capability_files:
        cap = json.loads(Path(cap_file).read_text(encoding="utf-8"))
        windows = cap.get("windows", [])
        webviews = cap.get("webviews", [])
        local = bool(cap.get("local", True))
        for entry in cap["permissions"]:
            if isinstance(entry, str):
                identifier, allow, deny = entry, None, None
            else:
                identifier, allow, deny = entry["identifier"], entry.get("allow"), entry.get("deny")
            for module, cmd in expand(identifier):
                scope = None
                if allow is not None or deny is not None:
                    scope = next_scope
                    scopes[str(scope)] = {"allow": allow or [], "deny": deny or []}
                    next_scope += 1
                key = "plugin:%s|%s" % (module, cmd)
                allowed.setdefault(key, []).append(
                    {"local": local, "windows": windows, "webviews": webviews, "scope": scope})
    return {
        "allowed": dict(sorted(allowed.items())),
        "denied": {},
        "scopes": scopes,
        "global_scopes": {"fs": {"allow": [], "deny": []}},
    }


def gen_config(args):
    conf = json.loads(Path(args.config).read_text(encoding="utf-8"))
    if args.icons:
        # The bundle's icon list names files relative to the configuration; they are made
        # at build time, so every one of them must be there.
        missing = [name for name in conf.get("bundle", {}).get("icon", [])
                   if not (Path(args.icons) / name).is_file()]
        if missing:
            sys.exit("gen_context: icons listed in %s but not built: %s" % (args.config, ", ".join(missing)))
    manifests = json.loads(Path(args.manifests).read_text(encoding="utf-8"))
    caps = sorted(Path(args.capabilities).glob("*.json"))
    resolved = resolve_permissions(caps, manifests)
    add_img_sources(conf, args.img_src)
    csp = csp_string(conf["app"]["security"]["csp"])
    compact = lambda v: json.dumps(v, separators=(",", ":"), ensure_ascii=False)
    text = """// Generated by app-config/gen_context.py from app-config/. Do not edit.
#include "framework/embedded.hpp"

namespace fw::embedded {
namespace {
const char kConfig[] =
    %s;
const char kCsp[] =
    %s;
const char kPermissions[] =
    %s;
const char kManifests[] =
    %s;
}  // namespace

const ConfigData& config() {
  static const ConfigData data{
      {kConfig, sizeof(kConfig) - 1},
      {kCsp, sizeof(kCsp) - 1},
      {kPermissions, sizeof(kPermissions) - 1},
      {kManifests, sizeof(kManifests) - 1},
  };
  return data;
}

}  // namespace fw::embedded
""" % (cpp_text(compact(conf)), cpp_text(csp), cpp_text(compact(resolved)), cpp_text(compact(manifests)))
    write_if_changed(args.out, text)
    print("gen_context: %d allowed command keys, %d scopes" % (len(resolved["allowed"]), len(resolved["scopes"])))


# ---------------------------------------------------------------------------- assets

def collect_files(dist):
    root = Path(dist)
    if not (root / "index.html").is_file():
        raise SystemExit(
            "gen_context: %s has no index.html: the interface was not built.\n"
            "Build it first (scripts/build.sh does: cd interface && npm ci && npm run build), "
            "then build the agent again." % root)
    return {"/" + p.relative_to(root).as_posix(): p.read_bytes()
            for p in sorted(root.rglob("*")) if p.is_file()}


def gen_assets(args):
    files = collect_files(args.dist)
    brotli = Brotli()
    global_hashes = []
    entries = []
    blobs = []
    for i, key in enumerate(sorted(files, key=lambda k: k.encode("utf-8"))):
        body = files[key]
        hashes = []
        if key.endswith(".html"):
            text = add_style_nonces(body.decode("utf-8", errors="replace"))
            body = text.encode("utf-8")
            hashes = page_hashes(text)
        if key.endswith(".js"):
            global_hashes.append(csp_hash(body))
        blobs.append("const char kBody%d[] =\n    %s;" % (i, cpp_bytes(brotli.compress(body))))
        if hashes:
            blobs.append("const std::string_view kHashes%d[] = {%s};" % (
                i, ", ".join('"%s"' % h for h in hashes)))
        entries.append('{%s, "%s", {kBody%d, sizeof(kBody%d) - 1}, %d, %s, %d}' % (
            cpp_text(key), mime_of(key, body), i, i, len(body),
            ("kHashes%d" % i) if hashes else "nullptr", len(hashes)))
    icon = Path(args.icon).read_bytes() if args.icon else b""
    text = """// Generated by app-config/gen_context.py from %s. Do not edit.
#include "framework/embedded.hpp"

namespace fw::embedded {
namespace {
%s
const Asset kAssets[] = {
    %s,
};
const std::string_view kGlobalHashes[] = {%s};
const char kIcon[] =
    %s;
}  // namespace

const Assets& assets() {
  static const Assets data{kAssets, sizeof(kAssets) / sizeof(kAssets[0]),
                           %s, %d, {kIcon, sizeof(kIcon) - 1}};
  return data;
}

}  // namespace fw::embedded
""" % (Path(args.dist).name,
       "\n".join(blobs), ",\n    ".join(entries),
       ", ".join('"%s"' % h for h in global_hashes) if global_hashes else '""',
       cpp_bytes(icon),
       "kGlobalHashes" if global_hashes else "nullptr", len(global_hashes))
    write_if_changed(args.out, text)
    print("gen_context: %d assets, %d script hashes" % (len(files), len(global_hashes)))


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="mode", required=True)
    c = sub.add_parser("config")
    c.add_argument("--config", required=True)
    c.add_argument("--capabilities", required=True)
    c.add_argument("--manifests", required=True)
    c.add_argument("--icons", help="folder the listed bundle icons are relative to")
    c.add_argument("--img-src", action="append", default=[],
                   help="an origin added to the policy's img-src (the demo build's stand-in cloud)")
    c.add_argument("--out", required=True)
    a = sub.add_parser("assets")
    a.add_argument("--dist", required=True)
    a.add_argument("--icon")
    a.add_argument("--out", required=True)
    args = ap.parse_args()
    gen_config(args) if args.mode == "config" else gen_assets(args)


if __name__ == "__main__":
    sys.exit(main())
