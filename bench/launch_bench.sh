#!/bin/sh
# Launch benchmark: launch_browser to "browser_ready" with Debian's chromium and the fake
# cloud, split into its steps, median of the launches, against the floor (the 1.5 s and
# 0.3 s waits plus chromium's own start-up). Not a test.
# Usage: bench/launch_bench.sh [build-dir] [launches]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
launches=${2:-10}
ninja -C "$build" korvane_bridge_benchmark >/dev/null
"$build/tests/browser/korvane_bridge_benchmark" launch "$launches" 2>/dev/null
