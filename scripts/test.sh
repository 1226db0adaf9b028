#!/usr/bin/env bash
# Sets up, builds and runs every test.
#
# KORVANE_TEST_CTEST_ONLY=DIR: only the CTest batches, in the CTest folder DIR, and the
# verdicts at the end (no set-up, build or other suites; the tests of this script use it).
# The end of the run then names the steps it skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
only=${KORVANE_TEST_CTEST_ONLY:-}
ctest_dir=${only:-build}
skipped=()
if [ -z "$only" ]; then
  scripts/install-deps.sh
  scripts/build.sh
else
  skipped+=("set-up (scripts/install-deps.sh)" "build (scripts/build.sh)")
fi
status=0
retried=()
failed=()
unfound=()
# Steps other than the CTest suites that failed, each named as the end of the run names it.
steps_failed=()

# Runs one batch of CTest suites, the batch's ctest options in "$@". The tests that fail
# are run once more, by name and with the same options (a -R of their names in place of the
# batch's own): small machines miss time limits now and then. One that passes then counts
# as passed and is named at the end of the run as having passed only on its second run;
# one that fails again is named as failed, and so is one that the second run does not run
# at all (its name gone from the folder's list of tests, as when a rebuild during the run
# listed them anew; a second run that finds no test at all is an error to CTest as well).
# (--rerun-failed would not do: the numbers in CTest's list of failed tests count within
# the batch's selection, not in the full list.)
ctest_batch() {
  local log=$ctest_dir/Testing/Temporary/LastTestsFailed.log ran_log=$ctest_dir/Testing/Temporary/LastTest.log
  local rc=0 t names
  local -a first=() still=() ran=()
  rm -f "$log"
  if (cd "$ctest_dir" && ctest --output-on-failure "$@"); then return 0; fi
  if [ ! -f "$log" ]; then
    steps_failed+=("CTest, ctest $* (failed before naming a failed test)")
    return 1
  fi
  mapfile -t first < <(sed 's/^[0-9]*://' "$log")
  names=$(printf '%s\n' "${first[@]}" | sed 's/[][\\.^$*+?(){}|]/\\&/g' | paste -sd '|')
  echo "---- running the ${#first[@]} failed test(s) once more"
  rm -f "$log" "$ran_log"
  (cd "$ctest_dir" && ctest --output-on-failure "$@" --timeout 900 --no-tests=error -R "^($names)\$") || rc=$?
  # CTest's log of this run names each test it started.
  [ -f "$ran_log" ] && mapfile -t ran < <(sed -n 's/^[0-9]*\/[0-9]* Test: //p' "$ran_log")
  if [ "$rc" != 0 ]; then
    # Failed without a list (ctest itself failed): every one of them failed again.
    if [ -f "$log" ]; then mapfile -t still < <(sed 's/^[0-9]*://' "$log"); else still=("${first[@]}"); fi
  fi
  for t in "${first[@]}"; do
    if ! printf '%s\n' "${ran[@]}" | grep -qxF -- "$t"; then
      echo "---- $t was not found for its second run: it counts as failed"
      unfound+=("$t")
      rc=1
    elif printf '%s\n' "${still[@]}" | grep -qxF -- "$t"; then
      failed+=("$t")
    else
      retried+=("$t")
    fi
  done
  return "$rc"
}

# Unit and light suites in parallel; the suites that drive real browsers and windows two
# at a time, so that their time limits hold on a small machine.
heavy='^(browser|control|session|window)\.'
ctest_batch -j "$(nproc)" -E "$heavy" --timeout 600 || status=1
ctest_batch -j 2 -R "$heavy" --timeout 900 || status=1
# Runs the interface's Vitest script $2, named $1 at the end of the run if it fails, with
# the test files that failed as its JSON report names them.
vitest_step() {
  local name=$1 report=$PWD/$reports/$2.json files=""
  rm -f "$report"
  if (cd interface && npm run "$2" -- --reporter=default --reporter=json --outputFile.json="$report"); then
    return 0
  fi
  status=1
  if [ -f "$report" ]; then
    files=$(node -e '
      const [report, root] = process.argv.slice(1);
      let failed = [];
      try {
        failed = (JSON.parse(require("fs").readFileSync(report, "utf8")).testResults || [])
          .filter((r) => r.status === "failed").map((r) => require("path").relative(root, r.name));
      } catch {}
      console.log(failed.join(", "));' "$report" "$PWD/interface") || files=""
  fi
  steps_failed+=("$name${files:+: $files}")
}

if [ -z "$only" ]; then
  # The steps' own reports, read for the end of the run.
  reports=build/test-reports
  mkdir -p "$reports"
  if [ -f interface/package.json ]; then
    vitest_step "the interface's unit tests (npm test)" test
    vitest_step "the interface's end-to-end tests (npm run e2e)" e2e
  fi
  if [ -f tests/fake-cloud/package.json ]; then
    if ! node --test tests/fake-cloud/test/; then
      status=1
      steps_failed+=("the stand-in cloud's tests (node --test tests/fake-cloud/test/)")
    fi
  fi
  if [ -x scripts/run-fuzz.sh ]; then
    # Every fuzz target for 12 s from its corpus (about 2 min in all); longer runs:
    # scripts/run-fuzz.sh <seconds> [target...]. Its last line names the targets that
    # failed.
    if ! scripts/run-fuzz.sh 2>&1 | tee "$reports/fuzz.log"; then
      status=1
      targets=$(sed -n 's/^fuzz: FAILED: //p' "$reports/fuzz.log" | tail -n 1)
      steps_failed+=("fuzzing (scripts/run-fuzz.sh)${targets:+: $targets}")
    fi
  fi
else
  skipped+=("the interface's unit tests (npm test)" "the interface's end-to-end tests (npm run e2e)"
            "the stand-in cloud's tests (node --test tests/fake-cloud/test/)" "fuzzing (scripts/run-fuzz.sh)")
fi

echo
if [ ${#retried[@]} -gt 0 ]; then
  echo "Passed only on their second run (flaky, to be fixed):"
  printf '  %s\n' "${retried[@]}"
else
  echo "No test needed a second run."
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED on both runs:"
  printf '  %s\n' "${failed[@]}"
fi
if [ ${#unfound[@]} -gt 0 ]; then
  echo "FAILED, and not found for their second run:"
  printf '  %s\n' "${unfound[@]}"
fi
if [ ${#steps_failed[@]} -gt 0 ]; then
  echo "Other steps FAILED:"
  printf '  %s\n' "${steps_failed[@]}"
fi
if [ ${#skipped[@]} -gt 0 ]; then
  echo "KORVANE_TEST_CTEST_ONLY is set: only the CTest suites in $ctest_dir ran. Skipped:"
  printf '  %s\n' "${skipped[@]}"
fi
[ "$status" = 0 ] && echo "All test runs passed." || echo "Some test runs FAILED (see above)."
exit $status
