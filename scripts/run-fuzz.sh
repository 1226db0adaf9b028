#!/usr/bin/env bash
# Builds the fuzz target of the control-channel message reader with clang
# (libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer) in build-fuzz/
# and runs it for N seconds (default 60) from the seed corpus.
#
#   scripts/run-fuzz.sh        # 60 s
#   scripts/run-fuzz.sh 600    # 10 min
#
# Exits non-zero when the fuzzer finds a crash, a sanitizer report, a leak or
# a slow input; the offending input is left in build-fuzz/artifacts/.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seeds="$root/tests/fuzz-corpus/message"
corpus="$build/corpus-message"   # grows here; the committed seeds stay as they are
artifacts="$build/artifacts"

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
ninja -C "$build" korvane-fuzz-message-reader

mkdir -p "$corpus" "$artifacts"
exe="$build/korvane-fuzz-message-reader"

# -timeout: one input may take at most 10 s; -rss_limit_mb bounds memory.
"$exe" \
  -max_total_time="$seconds" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -max_len=16384 \
  -print_final_stats=1 \
  -dict="$root/tools/fuzz/message.dict" \
  -artifact_prefix="$artifacts/" \
  "$corpus" "$seeds"
