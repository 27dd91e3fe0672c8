#!/usr/bin/env python3
"""Draws the application icons into icons/: PNG sizes, a .ico and a .icns holding PNG images.

The design matches the built-in 32 x 32 window icon: a rounded square in the product's blue with
a light ring; the corners stay transparent. Run it again after changing the design."""
import math
import os
import struct
import sys
import zlib


def draw(size):
    scale = size / 32.0
    radius = 7.0 * scale
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            cx = min(max(px, radius), size - radius)
            cy = min(max(py, radius), size - radius)
            if math.hypot(px - cx, py - cy) > radius:
                row += b"\0\0\0\0"
                continue
            ring = math.hypot(px - size / 2, py - size / 2)
            on_ring = 6.0 * scale < ring < 9.5 * scale
            row += bytes((0xE8, 0xF0, 0xFF, 0xFF)) if on_ring else bytes((0x2B, 0x5C, 0xD6, 0xFF))
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\0" + r for r in draw(size))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "icons")
    sizes = {32: png(32), 128: png(128), 256: png(256)}
    files = {
        "32x32.png": sizes[32],
        "128x128.png": sizes[128],
        "128x128@2x.png": sizes[256],
        "icon.ico": ico([(32, sizes[32]), (128, sizes[128]), (256, sizes[256])]),
        "icon.icns": icns([(b"ic07", sizes[128]), (b"ic08", sizes[256])]),
    }
    os.makedirs(out, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
