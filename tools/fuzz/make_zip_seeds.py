# Writes the ZIP seed corpus: a small archive laid out as Chrome for Testing's, and
# archives that try each rule of safe extraction (names that climb out or are absolute,
# setuid and setgid files, links, devices and FIFOs, a NUL inside a name, a file where a
# folder must go), in the compression methods and forms the reader handles.
#   python3 tools/fuzz/make_zip_seeds.py tests/fuzz-corpus/zip
import os
import struct
import sys
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def entry(name, mode, data=b"", method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 9, 0, 0))
    info.create_system = 3  # Unix: the mode is in the upper half of the external attributes
    info.external_attr = (mode & 0xFFFF) << 16
    if name.endswith("/"):
        info.external_attr |= 0x10
    info.compress_type = method
    return info, data


def write(name, entries, **kw):
    with zipfile.ZipFile(os.path.join(out, name), "w", **kw) as z:
        for info, data in entries:
            z.writestr(info, data)


chrome = [
    entry("chrome-linux64/", 0o40755),
    entry("chrome-linux64/chrome", 0o100755, b"\x7fELF" + b"\0" * 60),
    entry("chrome-linux64/chrome_crashpad_handler", 0o100755, b"\x7fELF" + b"\1" * 40),
    entry("chrome-linux64/locales/", 0o40755),
    entry("chrome-linux64/locales/en-US.pak", 0o100644, b"PAK" * 50),
    entry("chrome-linux64/resources.pak", 0o100644, b"resources" * 20, zipfile.ZIP_STORED),
    entry("chrome-linux64/chrome-wrapper", 0o100755, b"#!/bin/bash\nexec \"$(dirname \"$0\")/chrome\" \"$@\"\n"),
]
write("chrome-layout.zip", chrome)
write("chrome-layout-zip64.zip", chrome[:3], allowZip64=True)
write("climbing-names.zip", [
    entry("../outside", 0o100644, b"x"),
    entry("chrome-linux64/../../outside2", 0o100644, b"x"),
    entry("a/./b/../../../outside3", 0o100644, b"x"),
    entry("/tmp/absolute", 0o100644, b"x"),
    entry("./..", 0o100644, b"x"),
    entry("..", 0o40755),
    entry("inside/../fine", 0o100644, b"fine"),
])
write("setuid-setgid-sticky.zip", [
    entry("setuid", 0o104755, b"s"),
    entry("setgid", 0o102755, b"g"),
    entry("sticky/", 0o41777),
    entry("all-bits", 0o107777, b"a"),
])
write("links-and-devices.zip", [
    entry("link-to-passwd", 0o120777, b"/etc/passwd"),
    entry("link-up", 0o120777, b"../../.."),
    entry("link-up/through", 0o100644, b"t"),
    entry("fifo", 0o010644, b""),
    entry("chardev", 0o020644, b""),
    entry("blockdev", 0o060644, b""),
    entry("socket", 0o140644, b""),
])
write("file-then-folder.zip", [
    entry("a", 0o100644, b"file"),
    entry("a/b", 0o100644, b"under a file"),
    entry("c/", 0o40755),
    entry("c", 0o100644, b"file over a folder"),
    entry("d/e", 0o100644, b"folder made for e"),
])
write("methods.zip", [
    entry("stored", 0o100644, b"stored" * 10, zipfile.ZIP_STORED),
    entry("deflated", 0o100644, b"deflated" * 10, zipfile.ZIP_DEFLATED),
    entry("bzip2", 0o100644, b"bzip2" * 10, zipfile.ZIP_BZIP2),
    entry("lzma", 0o100644, b"lzma" * 10, zipfile.ZIP_LZMA),
])
write("empty.zip", [])

# A name with a NUL inside: libarchive sees "evil" for "evil\0.txt"; the entry "evil"
# beside it must not be confused with it.
def raw_zip(names):
    local, central, off = b"", b"", 0
    for name, data in names:
        crc = zlib.crc32(data)
        head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, len(data), len(data), len(name), 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, 0, 0, crc, len(data), len(data),
                               len(name), 0, 0, 0, 0, 0o100644 << 16, off) + name
        local += head + name + data
        off = len(local)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(central), len(local), 0)
    return local + central + end

open(os.path.join(out, "nul-in-name.zip"), "wb").write(raw_zip([(b"evil\0.txt", b"cut"), (b"evil", b"whole")]))
