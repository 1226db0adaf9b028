#!/bin/sh
# DevTools bridge benchmark: round trips and 1, 10 and 20 MB results to Debian's chromium
# directly, through the fake cloud's relay alone, through the same relay and a TCP byte proxy
# or a minimal WebSocket forwarder in the agent's place, and through the same relay and the
# agent, in one run; the agent's hop (relay + agent over relay alone) is printed last. Not a
# test.
# Usage: bench/bridge_bench.sh [build-dir] [rounds] [big-rounds] [runs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-200}
big=${3:-10}
runs=${4:-1}
ninja -C "$build" korvane_bridge_benchmark >/dev/null
i=0
while [ "$i" -lt "$runs" ]; do
  "$build/tests/browser/korvane_bridge_benchmark" bridge "$rounds" "$big" 2>/dev/null
  i=$((i + 1))
done
