#!/usr/bin/env python3
"""Writes the example inputs, 320 x 240 test patterns.

tiles.png, the example project's input: colour ramps show which way a tile
faces (so mirrored copies are easy to spot), a ring and a corner triangle are
transparent or half transparent so the compositing of tiles over each other
shows, and a one-pixel frame marks the layer's edges.

opaque.png: the same ramps and arrow, without the frame and the see-through
parts, so that mirrored tiles show how neighbours meet with nothing drawn
at the joins.

Only the standard library is used, so anyone can regenerate the files:
python3 examples/make_test_pattern.py
"""
import math
import pathlib
import struct
import zlib

WIDTH, HEIGHT = 320, 240


def pixel(x, y, opaque=False):
    # Frame: the layer's edges, opaque white.
    if not opaque and (x == 0 or y == 0 or x == WIDTH - 1 or y == HEIGHT - 1):
        return 255, 255, 255, 255
    u, v = x / (WIDTH - 1), y / (HEIGHT - 1)
    # Background ramps: red grows to the right, blue downward.
    r, g, b = int(40 + 200 * u), int(60 + 60 * math.sin(6 * u + 3 * v) ** 2), int(40 + 200 * v)
    a = 255
    # Checker band across the middle.
    if 100 <= y < 140 and (x // 20 + y // 20) % 2 == 0:
        r, g, b = 250, 220, 40
    # A ring, see-through inside and half transparent in its band.
    d = math.hypot(x - 90, y - 80)
    if opaque:
        pass
    elif d < 28:
        a = 0
    elif d < 44:
        r, g, b, a = 30, 200, 120, 128
    # An arrow pointing right and up: shows orientation in mirrored tiles.
    if 200 <= x < 280 and 170 <= y < 185:
        r, g, b = 20, 20, 20
    if 270 <= x < 300 and abs(y - 177) <= (300 - x) * 0.8:
        r, g, b = 20, 20, 20
    if 240 <= x < 252 and 60 <= y < 170:
        r, g, b = 20, 20, 20
    # The top-left corner fades out diagonally.
    if not opaque and x + y < 60:
        a = min(a, int(255 * (x + y) / 60))
    return r, g, b, a


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


for name, opaque in (("tiles.png", False), ("opaque.png", True)):
    rows = [[value for x in range(WIDTH) for value in pixel(x, y, opaque)] for y in range(HEIGHT)]
    target = pathlib.Path(__file__).with_name(name)
    target.write_bytes(png(WIDTH, HEIGHT, rows))
    print(f"wrote {target}")
