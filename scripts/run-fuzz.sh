#!/usr/bin/env bash
# Builds the fuzz target of the control-channel message reader with clang
# (libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer) in build-fuzz/
# and runs it for N seconds (default 60) from the seed corpus.
#
#   scripts/run-fuzz.sh        # 60 s
#   scripts/run-fuzz.sh 600    # 10 min
#
# The fuzzer's progress goes to build-fuzz/fuzz.log; what is printed is its
# summary: runs, coverage, corpus, and for a failure the report and the input.
# Exits non-zero when the fuzzer finds a crash, a sanitizer report, a leak or
# a slow input; the offending input is left in build-fuzz/artifacts/.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seeds="$root/tests/fuzz-corpus/message"
corpus="$build/corpus-message"   # grows here; the committed seeds stay as they are
artifacts="$build/artifacts"
log="$build/fuzz.log"

# A build tree configured from another source directory is set up anew (its
# grown corpus stays).
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root/tools/fuzz" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles" "$build/build.ninja"
fi

# The fuzz target needs only the message model's sources: a small project of
# its own, independent of the agent's other dependencies and of g++.
cmake -S "$root/tools/fuzz" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" korvane-fuzz-message-reader > "$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }

mkdir -p "$corpus" "$artifacts"
exe="$build/korvane-fuzz-message-reader"

# -timeout: one input may take at most 10 s; -rss_limit_mb bounds memory.
before=$(ls "$artifacts" | wc -l)
rc=0
"$exe" \
  -max_total_time="$seconds" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=16384 \
  -print_final_stats=1 \
  -dict="$root/tools/fuzz/message.dict" \
  -artifact_prefix="$artifacts/" \
  "$corpus" "$seeds" > "$log" 2>&1 || rc=$?

stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
# The last progress line ("#N DONE cov: C ft: F corp: U/S ...") holds the coverage.
last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
echo "fuzz: message reader, ${seconds} s (progress in $log)"
echo "fuzz: runs $(stat number_of_executed_units) ($(stat average_exec_per_sec)/s), new units $(stat new_units_added), peak RSS $(stat peak_rss_mb) MB"
corp=$(sed -nE 's/.* corp: ([^ ]+).*/\1/p' <<< "$last")
echo "fuzz: coverage $(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<< "$last") edges, $(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<< "$last") features; corpus ${corp%%/*} inputs, ${corp#*/}"
if [ "$rc" != 0 ]; then
  echo "fuzz: FAILED (exit $rc). The report:"
  # From the sanitizer's or libFuzzer's first error line to the end: the report, the
  # input written, and its bytes.
  { sed -n '/^==[0-9]\+==\|^ALARM: \|^ERROR: /,$p' "$log" | grep -v '^#[0-9]' | tail -n 60; } || true
  echo "fuzz: inputs left in $artifacts:"
  ls -t "$artifacts" | head -n $(( $(ls "$artifacts" | wc -l) - before )) | sed "s|^|  $artifacts/|"
  exit "$rc"
fi
echo "fuzz: no crash, leak or slow input"
