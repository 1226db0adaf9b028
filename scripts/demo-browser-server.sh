#!/usr/bin/env bash
# Serves a browser-engine archive over HTTPS on loopback, made from Debian's chromium, so
# that the agent's "install the browser engine" runs end to end on one machine.
# Usage: scripts/demo-browser-server.sh DIR [PORT]
# PORT 0 (the default) takes a free port. When it listens it prints two lines: the path of
# the CA bundle to trust, then its base URL (https://localhost:PORT).
set -euo pipefail
dir=$1
port=${2:-0}
build_id=${CHROME_BUILD_ID:-142.0.7444.59}
mkdir -p "$dir"
cd "$dir"
if [ ! -f ca.pem ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 7 -subj "/CN=Korvane demo CA" \
    -keyout ca.key -out ca.pem >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > san.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 7 \
    -extfile san.ext -out server.pem >/dev/null 2>&1
fi
system_bundle=/etc/ssl/certs/ca-certificates.crt
cat "$system_bundle" ca.pem > trust.pem 2>/dev/null || cp ca.pem trust.pem
archive_dir="chrome-for-testing-public/$build_id/linux64"
# The archive's "chrome" starts Debian's chromium. Chromium refuses to run as root with
# its sandbox ("Running as root without --no-sandbox is not supported"), so as root (the
# demo run with sudo) the wrapper starts it without; a user's browser keeps its sandbox.
# The agent's test browsers pass that switch themselves; its profile browsers do not.
wrapper='#!/bin/sh
if [ "$(id -u)" = 0 ]; then
  exec /usr/lib/chromium/chromium --no-sandbox "$@"
fi
exec /usr/lib/chromium/chromium "$@"
'
# An archive made by an older wrapper is made again.
if [ ! -f "$archive_dir/chrome-linux64.zip" ] || [ "$(cat stage/chrome-linux64/chrome 2>/dev/null)" != "${wrapper%$'\n'}" ]; then
  rm -rf stage && mkdir -p stage/chrome-linux64 "$archive_dir"
  printf '%s' "$wrapper" > stage/chrome-linux64/chrome
  chmod 755 stage/chrome-linux64/chrome
  rm -f "$archive_dir/chrome-linux64.zip"
  (cd stage && zip -qr "../$archive_dir/chrome-linux64.zip" chrome-linux64)
fi
exec python3 - "$port" "$dir/trust.pem" <<'PY'
import http.server, ssl, sys
port = int(sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), http.server.SimpleHTTPRequestHandler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain("server.pem", "server.key")
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(sys.argv[2])
print("https://localhost:%d" % server.server_address[1], flush=True)
server.serve_forever()
PY
