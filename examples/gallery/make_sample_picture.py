#!/usr/bin/env python3
"""Writes resources/sample.png, the gallery's sample picture: a small landscape (sky, sun, hills)
drawn from formulas, so that the repository carries its source. Run it again after a change:
    python3 examples/gallery/make_sample_picture.py"""
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 160, 120


def pixel(x, y):
    u, v = (x + 0.5) / WIDTH, (y + 0.5) / HEIGHT
    r, g, b = 70 + 100 * v, 130 + 70 * v, 235 - 60 * v  # sky, lighter towards the horizon
    glow = math.exp(-((u - 0.74) ** 2 + ((v - 0.24) * 0.75) ** 2) * 160)  # the sun
    r, g, b = r + 150 * glow, g + 120 * glow, b + 10 * glow
    ridge = 0.62 + 0.07 * math.sin(u * 9 + 1) + 0.025 * math.sin(u * 31)
    far = 0.55 + 0.05 * math.sin(u * 5 + 3)
    if v > far:  # far hills, bluish green
        r, g, b = 70 + 20 * u, 130, 110
    if v > ridge:  # near hills, green with stripes of fields
        stripe = 12 * math.sin((v - ridge) * 90 + u * 8)
        r, g, b = 60 + 40 * u + stripe, 150 - 50 * (v - ridge) + stripe, 50 + stripe / 2
    return tuple(max(0, min(255, int(round(c)))) for c in (r, g, b))


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "resources", "sample.png")
    with open(out, "wb") as f:
        f.write(png(WIDTH, HEIGHT, rows))
    print(out)
