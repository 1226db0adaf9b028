#!/usr/bin/env bash
# Builds the interface and the agent into build/ (Release with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f interface/package-lock.json ]; then
  (cd interface && npm ci --no-audit --no-fund && npm run build)
fi
if [ -f tests/fake-cloud/package-lock.json ]; then
  (cd tests/fake-cloud && npm ci --no-audit --no-fund)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
jobs=$(nproc)
# Beast and WebKit translation units need about 2 GB each.
mem_jobs=$(( $(awk '/MemAvailable/ {print int($2/2000000)}' /proc/meminfo) ))
[ "$mem_jobs" -ge 1 ] && [ "$mem_jobs" -lt "$jobs" ] && jobs=$mem_jobs
ninja -C build -j "$jobs"
