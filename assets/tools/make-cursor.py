#!/usr/bin/env python3
"""Draws the capture cursor, a crosshair with a small open square at its centre,
and writes it as a Windows cursor file (one 32 x 32 image, 32-bit BGRA with an
AND mask, hot spot at the centre) to assets/runtime/capture.cur.

The lines are dark with a light edge so the cursor shows on any background.

    assets/tools/make-cursor.py
"""
import os
import struct

SIZE = 32
HOT = 15
DARK = (0x14, 0x1E, 0x28, 0xFF)     # R, G, B, A
LIGHT = (0xF5, 0xF8, 0xFA, 0xFF)
ACCENT = (0xE5, 0x48, 0x4D, 0xFF)   # the record red, for the centre square


def draw():
    ink = [[None] * SIZE for _ in range(SIZE)]
    # The crosshair's arms, leaving a gap round the centre.
    for i in range(2, SIZE - 2):
        if abs(i - HOT) > 4:
            ink[HOT][i] = DARK
            ink[i][HOT] = DARK
    # A square ring round the hot spot.
    for i in range(HOT - 3, HOT + 4):
        for j in (HOT - 3, HOT + 3):
            ink[j][i] = ACCENT
            ink[i][j] = ACCENT
    ink[HOT][HOT] = ACCENT
    # A one-pixel light edge round everything drawn.
    out = [row[:] for row in ink]
    for y in range(SIZE):
        for x in range(SIZE):
            if ink[y][x] is not None:
                continue
            near = any(0 <= y + dy < SIZE and 0 <= x + dx < SIZE and ink[y + dy][x + dx] is not None
                       for dy in (-1, 0, 1) for dx in (-1, 0, 1))
            if near:
                out[y][x] = LIGHT
    return out


def cur_bytes(image):
    pixels = bytearray()
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        for x in range(SIZE):
            r, g, b, a = image[y][x] or (0, 0, 0, 0)
            pixels += bytes((b, g, r, a))
    mask = bytearray()
    for y in range(SIZE - 1, -1, -1):
        row = 0
        for x in range(SIZE):
            if image[y][x] is None:
                row |= 1 << (31 - x)
        mask += struct.pack('>I', row)
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    body = header + pixels + mask
    icondir = struct.pack('<HHH', 0, 2, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, HOT, HOT, len(body), 6 + 16)
    return icondir + entry + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, '..', 'runtime', 'capture.cur')
    with open(path, 'wb') as f:
        f.write(cur_bytes(draw()))


if __name__ == '__main__':
    main()
