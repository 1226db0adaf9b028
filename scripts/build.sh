#!/usr/bin/env bash
# Builds the interface and the agent (Release with debug info).
#
#   scripts/build.sh [BUILD_DIR [INTERFACE_DIST [TARGET...]]]
#
# BUILD_DIR defaults to build/, INTERFACE_DIST (where the interface is built and from
# where the agent embeds it) to interface/dist, the targets to all of them (with targets
# named, the tests are not configured). KORVANE_BUILD_JOBS caps the parallel compiles.
# scripts/run.sh builds its demo, whose interface talks to the stand-in cloud, into
# build-demo/ with its own interface folder, so that the test build and the demo build
# never rebuild each other.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
dist=${2:-$PWD/interface/dist}
targets=("${@:3}")
tests=ON
[ ${#targets[@]} -eq 0 ] || tests=OFF
case $dist in /*) ;; *) dist=$PWD/$dist ;; esac
# npm ci and the interface build run only when something they start from has changed
# (scripts/build-steps.sh); ninja rebuilds only what is out of date.
. scripts/build-steps.sh
if [ -f interface/package-lock.json ]; then
  npm_ci_once interface
  interface_build_once interface "$dist"
fi
if [ -f tests/fake-cloud/package-lock.json ]; then
  npm_ci_once tests/fake-cloud
fi
# KORVANE_DEMO_IMG_SRC: origins the interface may load images from beyond its policy
# (scripts/run.sh names its stand-in cloud); unset for every other build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_INTERFACE_DIST="$dist" \
  -DKORVANE_BUILD_TESTS="$tests" -DKORVANE_DEMO_IMG_SRC="${KORVANE_DEMO_IMG_SRC:-}"
jobs=${KORVANE_BUILD_JOBS:-$(nproc)}
# Beast and WebKit translation units need about 2 GB each.
mem_jobs=$(( $(awk '/MemAvailable/ {print int($2/2000000)}' /proc/meminfo) ))
[ "$mem_jobs" -ge 1 ] && [ "$mem_jobs" -lt "$jobs" ] && jobs=$mem_jobs
ninja -C "$build" -j "$jobs" "${targets[@]}"
