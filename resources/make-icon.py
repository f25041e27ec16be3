#!/usr/bin/env python3
"""Draws the Orvo mark and writes it as a Windows icon file.

The mark is a shield in the product's accent colour with a lighter inner field and a white
ring. Every size is drawn from the same shapes (signed distances, so the edges are smoothed at
any size) rather than scaled from one bitmap, which keeps the small sizes sharp. The images of 48 pixels
and more are stored as PNG (which Windows reads in icons since Vista), the smaller ones as
32-bit DIBs with an AND mask, which every consumer of small icons reads.

The output depends on nothing but this script, so every build writes the same bytes.

Usage: make-icon.py OUTPUT.ico
"""

import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
# A DIB of 128 pixels alone is 66 KiB; as PNG the large images take a few KiB each.
PNG_FROM = 48
ACCENT = (170, 77, 40)
INNER_FIELD = (192, 98, 58)
RING = (255, 250, 245)

# Shapes in a unit square, y pointing down.
SHIELD_LEFT, SHIELD_RIGHT = 0.14, 0.86
SHIELD_TOP = 0.08
SHOULDER_Y = 0.45  # where the straight sides turn into the curved lower half
TIP_Y = 0.93
TOP_CORNER_RADIUS = 0.12
RIM_WIDTH = 0.045
RING_CENTRE = (0.5, 0.45)
RING_RADIUS = 0.19
RING_WIDTH = 0.075


def rounded_box(px, py, left, top, right, bottom, top_radius, bottom_radius):
    """Signed distance to a box whose top and bottom corners have their own radii."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    hx, hy = (right - left) / 2, (bottom - top) / 2
    r = top_radius if py < cy else bottom_radius
    qx = abs(px - cx) - (hx - r)
    qy = abs(py - cy) - (hy - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def circle(px, py, cx, cy, radius):
    return math.hypot(px - cx, py - cy) - radius


# The lower half is the lens between two circles that leave the sides vertically at the
# shoulder line and meet at the tip: (half_width - r)^2 + drop^2 = r^2.
_HALF_WIDTH = (SHIELD_RIGHT - SHIELD_LEFT) / 2
_DROP = TIP_Y - SHOULDER_Y
LENS_RADIUS = (_HALF_WIDTH ** 2 + _DROP ** 2) / (2 * _HALF_WIDTH)


def shield(px, py):
    # The upper box reaches a little below the shoulder line and the lens a little above it,
    # so the two overlap and no seam shows where they join.
    upper = rounded_box(px, py, SHIELD_LEFT, SHIELD_TOP, SHIELD_RIGHT, SHOULDER_Y + 0.05,
                        TOP_CORNER_RADIUS, 0.05)
    lens = max(circle(px, py, SHIELD_LEFT + LENS_RADIUS, SHOULDER_Y, LENS_RADIUS),
               circle(px, py, SHIELD_RIGHT - LENS_RADIUS, SHOULDER_Y, LENS_RADIUS),
               (SHOULDER_Y - 0.05) - py)
    return min(upper, lens)


def ring(px, py, width):
    return abs(circle(px, py, RING_CENTRE[0], RING_CENTRE[1], RING_RADIUS)) - width / 2


def coverage(distance, size):
    """Share of a pixel inside a shape, from the distance (in unit lengths) at its centre."""
    return min(max(0.5 - distance * size, 0.0), 1.0)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def draw(size):
    """Rows of straight (not premultiplied) RGBA pixels, top row first."""
    # Below about one and a half pixels the ring would blur into the field.
    ring_width = max(RING_WIDTH, 1.5 / size)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            px, py = (x + 0.5) / size, (y + 0.5) / size
            outline = shield(px, py)
            alpha = coverage(outline, size)
            colour = mix(ACCENT, INNER_FIELD, coverage(outline + RIM_WIDTH, size))
            colour = mix(colour, RING, coverage(ring(px, py, ring_width), size))
            rgba = tuple(round(c) for c in colour) + (round(alpha * 255),)
            row.append(rgba if rgba[3] else (0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(rows):
    size = len(rows)
    mask_stride = (size + 31) // 32 * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # DIB rows run bottom-up
        pixels += bytes(c for r, g, b, a in row for c in (b, g, r, a))
        bits = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    # The height covers the colour image and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def icon(sizes):
    images = [png(draw(s)) if s >= PNG_FROM else dib(draw(s)) for s in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for s, image in zip(sizes, images):
        side = 0 if s == 256 else s  # a byte: 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon(SIZES))


if __name__ == "__main__":
    main()
