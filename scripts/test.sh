#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
status=0
retried=()

# Runs one batch of CTest suites. A test that fails is run once more (small machines miss
# time limits now and then); one that passes then counts as passed, and is named at the
# end of the run as having passed only on its second run.
ctest_batch() {
  local failed=build/Testing/Temporary/LastTestsFailed.log rc=0 t
  local -a first=() still=()
  rm -f "$failed"
  if (cd build && ctest --output-on-failure "$@"); then return 0; fi
  [ -f "$failed" ] || return 1
  mapfile -t first < <(sed 's/^[0-9]*://' "$failed")
  echo "---- running the ${#first[@]} failed test(s) once more"
  (cd build && ctest --output-on-failure --rerun-failed --timeout 900) || rc=$?
  [ "$rc" = 0 ] || mapfile -t still < <(sed 's/^[0-9]*://' "$failed")
  for t in "${first[@]}"; do
    printf '%s\n' "${still[@]}" | grep -qxF -- "$t" || retried+=("$t")
  done
  return "$rc"
}

# Unit and light suites in parallel; the suites that drive real browsers and windows two
# at a time, so that their time limits hold on a small machine.
heavy='^(browser|control|session|window)\.'
ctest_batch -j "$(nproc)" -E "$heavy" --timeout 600 || status=1
ctest_batch -j 2 -R "$heavy" --timeout 900 || status=1
if [ -f interface/package.json ]; then
  (cd interface && npm test) || status=1
  (cd interface && npm run e2e) || status=1
fi
if [ -f tests/fake-cloud/package.json ]; then
  node --test tests/fake-cloud/test/ || status=1
fi
if [ -x scripts/run-fuzz.sh ]; then
  # Every fuzz target for 12 s from its corpus (about 2 min in all); longer runs:
  # scripts/run-fuzz.sh <seconds> [target...].
  scripts/run-fuzz.sh || status=1
fi

echo
if [ ${#retried[@]} -gt 0 ]; then
  echo "Passed only on their second run (flaky, to be fixed):"
  printf '  %s\n' "${retried[@]}"
else
  echo "No test needed a second run."
fi
[ "$status" = 0 ] && echo "All test runs passed." || echo "Some test runs FAILED (see above)."
exit $status
