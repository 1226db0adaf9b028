#!/usr/bin/env python3
"""Draws the application icon (a rounded violet tile with a white check mark) as PNGs."""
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


if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    (out / "icon.png").write_bytes(draw(512))
    (out / "32x32.png").write_bytes(draw(32))
    (out / "128x128.png").write_bytes(draw(128))
