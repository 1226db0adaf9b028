#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
status=0
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 900) || status=1
if [ -f interface/package.json ]; then
  (cd interface && npm test) || status=1
  (cd interface && npm run e2e) || status=1
fi
if [ -x scripts/run-fuzz.sh ]; then
  scripts/run-fuzz.sh 60 || status=1
fi
exit $status
