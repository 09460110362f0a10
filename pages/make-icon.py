#!/usr/bin/env python3
"""Draws the library's icon: one 32 x 32 image in 16 colours, a yellow Z with a sharpened edge on a
navy tile with rounded corners. Writes LibraryIcon.ico beside this script (or to the given path)."""
import struct
import sys
from pathlib import Path

SIZE = 32
# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128), (128, 0, 0), (128, 0, 128), (128, 128, 0),
    (192, 192, 192), (128, 128, 128), (0, 0, 255), (0, 255, 0), (0, 255, 255), (255, 0, 0),
    (255, 0, 255), (255, 255, 0), (255, 255, 255)]
BLACK, NAVY, BLUE, YELLOW, WHITE = 0, 1, 9, 14, 15


def inside_tile(x, y):
    r = 5  # corner radius
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_z(x, y):
    top = 7 <= y <= 10 and 7 <= x <= 24
    bottom = 21 <= y <= 24 and 7 <= x <= 24
    # The diagonal from the top bar's right end to the bottom bar's left end, four pixels wide.
    diagonal = 10 < y < 21 and abs((x - 7) - (24 - 7) * (21 - y) / (21 - 10)) <= 2.2
    return top or bottom or diagonal


def picture():
    pixels = [[None] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if not inside_tile(x, y):
                continue
            if in_z(x, y):
                colour = YELLOW
            elif any(in_z(x + dx, y + dy) for dx, dy in ((-1, 0), (0, -1), (-1, -1))):
                colour = WHITE  # the light edge of an unsharp mask's overshoot
            elif any(in_z(x + dx, y + dy) for dx, dy in ((1, 0), (0, 1), (1, 1))):
                colour = BLACK  # and its dark edge
            elif y >= 27:
                colour = BLUE
            else:
                colour = NAVY
            pixels[y][x] = colour
    return pixels


def icon_bytes(pixels):
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # bottom-up rows
        row = pixels[y]
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("LibraryIcon.ico")
    out.write_bytes(icon_bytes(picture()))
