#!/usr/bin/env bash
# Sets up, builds and starts the agent against a stand-in cloud on this machine (the fake
# cloud of tests/fake-cloud), under Xvfb when there is no display. Sign in with the demo
# account printed below; the browser engine installs from a local archive made from
# Debian's chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cloud_port=8000
browser_port=8443
demo_dir=${KORVANE_DEMO_DIR:-/tmp/korvane-demo}
mkdir -p "$demo_dir"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

(cd tests/fake-cloud && npm ci --no-audit --no-fund >/dev/null)
: > "$demo_dir/cloud.out"
node tests/fake-cloud/server.js --port "$cloud_port" --host localhost > "$demo_dir/cloud.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$demo_dir/cloud.out" ] && break; sleep 0.1; done
cloud=$(head -n 1 "$demo_dir/cloud.out")
field() { node -e 'const v=JSON.parse(process.argv[1]); console.log(process.argv[2].split(".").reduce((o,k)=>o[k], v))' "$cloud" "$1"; }
# The interface is built against the stand-in cloud.
export NEXT_PUBLIC_SERVER_API_URL=$(field baseUrl)
export NEXT_PUBLIC_BACKEND_URL=$(field backendUrl)
export NEXT_PUBLIC_BACKEND_KEY=$(field backendKey)
# No release server stands in here: the updater stays out of this build.
export NEXT_PUBLIC_ENABLE_AUTO_UPDATE=false
scripts/build.sh

: > "$demo_dir/browser.out"
scripts/demo-browser-server.sh "$demo_dir/browser" "$browser_port" > "$demo_dir/browser.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$demo_dir/browser.out" ] && break; sleep 0.1; done
echo "Stand-in cloud at $NEXT_PUBLIC_SERVER_API_URL"
echo "Sign in as $(field demo.email) with the password $(field demo.password)"
echo "Then start a discovery (Discovery Sessions, New Discovery) at $NEXT_PUBLIC_SERVER_API_URL/fixture/shop/ to watch the"
echo "stand-in cloud drive the agent's browser through its demo shop live in the window."
export CHROME_DOWNLOAD_BASE_URL="https://localhost:$browser_port"
export SSL_CERT_FILE="$(head -n 1 "$demo_dir/browser.out")"
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1200x24" build/korvane_qa_agent
else
  build/korvane_qa_agent
fi
