#!/usr/bin/env python3
"""Draws the application icon (a rounded violet tile with a white check mark) and writes
every icon the configuration lists: PNGs in three sizes, a macOS .icns and a Windows .ico.

  make_icons.py OUT_DIR          writes the icons
  make_icons.py --check DIR      reads them back
"""
import struct
import sys
import zlib
from pathlib import Path


def draw(size):
    rows = []
    r = size * 0.22
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            cx = min(max(x + 0.5, r), size - r)
            cy = min(max(y + 0.5, r), size - r)
            inside = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r
            if not inside:
                row += b"\0\0\0\0"
                continue
            t = y / size
            red, green, blue = int(92 + 40 * t), int(60 + 20 * t), int(230 - 30 * t)
            # check mark: two thick strokes
            u, v = x / size, y / size
            d1 = abs((v - 0.55) - (u - 0.30)) / 1.414 if 0.28 <= u <= 0.45 else 9
            d2 = abs((v - 0.70) + (u - 0.45)) / 1.414 if 0.43 <= u <= 0.74 else 9
            if min(d1, d2) < 0.045:
                red = green = blue = 255
            row += bytes([red, green, blue, 255])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# PNG-encoded entry types of an .icns file, by pixel size.
ICNS_TYPES = {32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}


def icns(pngs):
    body = b"".join(ICNS_TYPES[size] + struct.pack(">I", 8 + len(data)) + data for size, data in pngs)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(pngs):
    # ICONDIR, one ICONDIRENTRY per image, then the PNG images (a width of 0 means 256).
    head = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(head) + 16 * len(pngs)
    entries, images = b"", b""
    for size, data in pngs:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(images))
        images += data
    return head + entries + images


def check(folder):
    """Reads the icons back: every listed file there, each container's images whole PNGs."""
    folder = Path(folder)
    for name in FILES:
        if not (folder / name).is_file():
            raise SystemExit(f"icon missing: {folder / name}")
    data = (folder / "icon.icns").read_bytes()
    assert data[:4] == b"icns" and struct.unpack(">I", data[4:8])[0] == len(data), "icon.icns: bad header"
    at, kinds = 8, []
    while at < len(data):
        kind, length = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        assert data[at + 8:at + 16] == b"\x89PNG\r\n\x1a\n", f"icon.icns: {kind} is not a PNG"
        kinds.append(kind)
        at += length
    assert at == len(data) and kinds, "icon.icns: entries do not fill the file"
    data = (folder / "icon.ico").read_bytes()
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    assert reserved == 0 and kind == 1 and count > 0, "icon.ico: bad header"
    for i in range(count):
        _, _, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        assert data[offset:offset + 8] == b"\x89PNG\r\n\x1a\n" and offset + length <= len(data), "icon.ico: bad image"


FILES = ["icon.png", "32x32.png", "128x128.png", "icon.icns", "icon.ico"]


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--check":
        check(sys.argv[2])
        sys.exit(0)
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    out.mkdir(parents=True, exist_ok=True)
    sizes = {size: draw(size) for size in (32, 64, 128, 256, 512)}
    (out / "icon.png").write_bytes(sizes[512])
    (out / "32x32.png").write_bytes(sizes[32])
    (out / "128x128.png").write_bytes(sizes[128])
    (out / "icon.icns").write_bytes(icns(sorted(sizes.items())))
    (out / "icon.ico").write_bytes(ico([(s, sizes[s]) for s in (32, 64, 128, 256)]))
