#!/bin/sh
# Screencast benchmark: a busy animated page at 1280x720 in Debian's chromium, its frames
# written as JSON event lines to standard output (as the test host prints them) into a
# pipe. Prints frames per second, bytes per frame and the agent's CPU use. Not a test.
# Usage: bench/screencast_bench.sh [build-dir] [seconds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
seconds=${2:-10}
ninja -C "$build" korvane_screencast_benchmark >/dev/null
log=$(mktemp /tmp/korvane-screencast-bench-XXXXXX)
trap 'rm -f "$log"' EXIT
"$build/tests/session/korvane_screencast_benchmark" "$seconds" 2>"$log" | wc -c >/dev/null
grep '^screencast' "$log" || { cat "$log" >&2; exit 1; }
