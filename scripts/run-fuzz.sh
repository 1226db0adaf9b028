#!/usr/bin/env bash
# Builds the fuzz targets of the readers of outside input with clang (libFuzzer +
# AddressSanitizer + UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for N
# seconds from its seed corpus (tests/fuzz-corpus/<target>/, with the dictionary
# tools/fuzz/<target>.dict where the format has one).
#
#   scripts/run-fuzz.sh                 # every target, 12 s each (the run of scripts/test.sh)
#   scripts/run-fuzz.sh 600             # every target, 10 min each, one after the other
#   scripts/run-fuzz.sh 600 zip cdp     # only these targets
#   scripts/run-fuzz.sh --list          # the targets' names
#
# Each target's progress goes to build-fuzz/fuzz-<target>.log; what is printed is its
# summary: runs, coverage, corpus, and for a failure the report and the input. Every
# target runs even after one failed; the script exits non-zero when any found a crash,
# a sanitizer report, a broken round trip, a leak or a slow input. The offending input
# is left in build-fuzz/artifacts/<target>/.
#
# KORVANE_FUZZ_NO_BUILD=1 skips the build (for a second run beside one that built).
set -euo pipefail

# name  executable  longest input
targets_table="
message     korvane-fuzz-message-reader 16384
handover    korvane-fuzz-handover       16384
minisign    korvane-fuzz-minisign       4096
manifest    korvane-fuzz-manifest       16384
store       korvane-fuzz-store          16384
profile-metadata korvane-fuzz-profile-metadata 16384
cdp         korvane-fuzz-cdp            65536
deep-link   korvane-fuzz-deep-link      4096
zip         korvane-fuzz-zip            65536
"

if [ "${1:-}" = "--list" ]; then
  awk 'NF { print $1 }' <<< "$targets_table"
  exit 0
fi

seconds="${1:-12}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

selected=("$@")
if [ ${#selected[@]} -eq 0 ]; then
  mapfile -t selected < <(awk 'NF { print $1 }' <<< "$targets_table")
fi
executables=()
for name in "${selected[@]}"; do
  row=$(awk -v n="$name" '$1 == n' <<< "$targets_table")
  if [ -z "$row" ]; then
    echo "fuzz: no target named $name (scripts/run-fuzz.sh --list names them)" >&2
    exit 2
  fi
  executables+=("$(awk '{ print $2 }' <<< "$row")")
done

mkdir -p "$build"
if [ "${KORVANE_FUZZ_NO_BUILD:-}" != 1 ]; then
  # A build tree configured from another source directory is set up anew (its grown
  # corpora stay).
  if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root/tools/fuzz" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles" "$build/build.ninja"
  fi
  # The fuzz targets need only their readers' sources: a small project of its own,
  # independent of the agent's window and runtime and of g++.
  cmake -S "$root/tools/fuzz" -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" ${KORVANE_BUILD_JOBS:+-j"$KORVANE_BUILD_JOBS"} "${executables[@]}" > "$build/build.log" 2>&1 ||
    { cat "$build/build.log" >&2; exit 1; }
fi

# Runs one target; prints its summary, returns libFuzzer's exit status.
run_target() {
  local name="$1" exe="$build/$2" max_len="$3"
  local seeds="$root/tests/fuzz-corpus/$name"
  local corpus="$build/corpus-$name"   # grows here; the committed seeds stay as they are
  local artifacts="$build/artifacts/$name"
  local log="$build/fuzz-$name.log"
  local dict="$root/tools/fuzz/$name.dict"
  mkdir -p "$corpus" "$artifacts"
  local args=(
    -max_total_time="$seconds"
    -timeout=10              # one input may take at most 10 s
    -rss_limit_mb=2048       # and this much memory
    -max_len="$max_len"
    -print_final_stats=1
    -artifact_prefix="$artifacts/"
  )
  [ -f "$dict" ] && args+=(-dict="$dict")
  # An LZMA or XZ entry makes the system's liblzma allocate the dictionary size the entry
  # declares (up to 4 GiB) before it decodes a byte. That is address space, not memory: the
  # resident size stays under the limit above, which still holds. Such an input also takes
  # a few seconds under AddressSanitizer, which marks the whole allocation.
  [ "$name" = zip ] && args+=(-malloc_limit_mb=8192 -timeout=30)
  local before rc=0
  before=$(ls "$artifacts" | wc -l)
  "$exe" "${args[@]}" "$corpus" "$seeds" > "$log" 2>&1 || rc=$?

  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
  # The last progress line ("#N DONE cov: C ft: F corp: U/S ...") holds the coverage.
  local last corp
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  corp=$(sed -nE 's/.* corp: ([^ ]+).*/\1/p' <<< "$last")
  echo "fuzz: $name, ${seconds} s (progress in $log)"
  echo "fuzz:   runs $(stat number_of_executed_units) ($(stat average_exec_per_sec)/s), new units $(stat new_units_added), peak RSS $(stat peak_rss_mb) MB"
  echo "fuzz:   coverage $(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<< "$last") edges, $(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<< "$last") features; corpus ${corp%%/*} inputs, ${corp#*/}"
  if [ "$rc" != 0 ]; then
    echo "fuzz:   FAILED (exit $rc). The report:"
    # From the sanitizer's or libFuzzer's first error line to the end: the report, the
    # input written, and its bytes.
    { sed -n '/^==[0-9]\+==\|^ALARM: \|^ERROR: /,$p' "$log" | grep -v '^#[0-9]' | tail -n 60; } || true
    echo "fuzz:   inputs left in $artifacts:"
    ls -t "$artifacts" | head -n $(( $(ls "$artifacts" | wc -l) - before )) | sed "s|^|  $artifacts/|"
    return "$rc"
  fi
  echo "fuzz:   no crash, leak or slow input"
}

failed=()
for name in "${selected[@]}"; do
  read -r _ exe max_len <<< "$(awk -v n="$name" '$1 == n' <<< "$targets_table")"
  run_target "$name" "$exe" "$max_len" || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: every target ran without a finding (${#selected[@]} targets)"
