#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
status=0
heavy='^(browser|control|session|window)\.'
# Unit and light suites in parallel; the suites that drive real browsers and windows two
# at a time, so that their time limits hold on a small machine. A test that fails is run
# once more before it counts as failed.
(cd build && ctest --output-on-failure -j "$(nproc)" -E "$heavy" --timeout 600 --repeat until-pass:2) || status=1
(cd build && ctest --output-on-failure -j 2 -R "$heavy" --timeout 900 --repeat until-pass:2) || status=1
if [ -f interface/package.json ]; then
  (cd interface && npm test) || status=1
  (cd interface && npm run e2e) || status=1
fi
if [ -f tests/fake-cloud/package.json ]; then
  node --test tests/fake-cloud/test/ || status=1
fi
if [ -x scripts/run-fuzz.sh ]; then
  scripts/run-fuzz.sh 60 || status=1
fi
exit $status
