#!/bin/sh
# Extraction benchmark: builds a ~150 MB archive shaped like a browser build (many small
# files, some large libraries, part compressible, part not), then times the agent's
# extractor and `unzip` on the same archive. Not a test: it prints timings only.
# Usage: bench/extract_bench.sh [build-dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
ninja -C "$build" korvane_bench_extract >/dev/null
work=$(mktemp -d /tmp/korvane-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$work/archive.zip" <<'PY'
import os, random, sys, zipfile
random.seed(7)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(8)) for _ in range(2000)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += random.choice(words) + b" "
    return bytes(out[:n])
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    def add(name, data, mode=0o100644):
        info = zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0))
        info.create_system = 3
        info.external_attr = mode << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
    add("chrome-linux64/chrome", os.urandom(60 << 20), 0o100755)      # large, incompressible
    add("chrome-linux64/libfoo.so", os.urandom(50 << 20), 0o100755)
    for i in range(400):                                                 # resources and locales
        add(f"chrome-linux64/resources/r{i:04}.pak", text(random.randint(20_000, 200_000)))
    for i in range(40):
        add(f"chrome-linux64/locales/l{i:02}.pak", os.urandom(500_000))
print(f"archive: {os.path.getsize(sys.argv[1]) / 1048576:.1f} MiB")
PY

"$build/tests/download/korvane_bench_extract" "$work/archive.zip" "$work/ours"
start=$(date +%s.%N)
unzip -q -o "$work/archive.zip" -d "$work/unzip"
end=$(date +%s.%N)
python3 -c "print(f'unzip: {float(\"$end\") - float(\"$start\"):.3f} s')"
# Both trees must be the same, or the timing means nothing.
diff -r "$work/ours" "$work/unzip" >/dev/null && echo "trees identical"
