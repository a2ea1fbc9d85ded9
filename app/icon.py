#!/usr/bin/env python3
"""Draws the application icon, a page with a numbered list, and writes it as
a Windows .ico with 16, 32, 48 and 256 pixel images (32-bit colour with
alpha; the 256 pixel image as PNG, the others as bitmaps).

    icon.py OUT.ico

The drawing is described below in a 256 by 256 space; each size is sampled
from it, 4 by 4 points a pixel, so that edges are smoothed. Strokes are at
least one pixel wide at every size. The output depends on nothing but this
file: the same bytes on every run.
"""

import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)
SAMPLES = 4

OUTLINE = (64, 64, 64)
PAPER = (255, 255, 255)
FOLD = (208, 208, 208)
NUMBER = (42, 111, 214)
TEXT = (96, 96, 96)

# The page: a sheet with its top right corner folded over. Edges lie on the
# 16 pixel grid, so that the smallest image stays sharp.
LEFT, TOP, RIGHT, BOTTOM, CORNER = 32, 16, 224, 240, 64
ROWS = (96, 144, 192)  # centres of the list's three lines
NUMBER_LEFT, TEXT_RIGHT = 64, 192


def inside_page(x, y):
    """Within the page's outline (which is drawn inside it)."""
    if not (LEFT <= x <= RIGHT and TOP <= y <= BOTTOM):
        return False
    # The cut corner: below the line from (RIGHT - CORNER, TOP) to (RIGHT, TOP + CORNER).
    return (x - (RIGHT - CORNER)) - (y - TOP) <= 0


def shape_color(x, y, stroke):
    """The colour at (x, y) of the drawing, or None where it is empty."""
    if not inside_page(x, y):
        return None
    # The folded corner: a triangle under the cut, drawn with an outline.
    fx, fy = x - (RIGHT - CORNER), y - TOP
    if 0 <= fx and fy <= CORNER and fy >= fx - stroke * 1.4142 and fx >= 0:
        if fx <= stroke or fy >= CORNER - stroke or fy - fx <= stroke * 1.4142:
            return OUTLINE
        return FOLD
    if y - TOP < stroke or BOTTOM - y < stroke or x - LEFT < stroke or RIGHT - x < stroke:
        return OUTLINE
    half = 16.0  # a line's half height: two pixels at the smallest size
    for row in ROWS:
        if abs(y - row) <= half:
            if NUMBER_LEFT <= x <= NUMBER_LEFT + 2 * half:
                return NUMBER  # the number
            if NUMBER_LEFT + 3 * half <= x <= TEXT_RIGHT:
                return TEXT  # the entry's name
    return PAPER


def render(size):
    """Rows of (r, g, b, a) pixels, top row first."""
    scale = 256 / size
    stroke = max(8.0, scale)  # at least a pixel
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    color = shape_color(x, y, stroke)
                    if color:
                        r, g, b, a = r + color[0], g + color[1], b + color[2], a + 1
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / SAMPLES ** 2)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + \
        chunk(b"IEND", b"")


def bitmap(rows):
    """A 32-bit icon bitmap: the header counts the colour and the mask's
    rows together; rows run bottom up; the mask is empty (alpha decides)."""
    size = len(rows)
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, size * size * 4 + size * mask_row,
                         0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    return header + pixels + b"\0" * (size * mask_row)


def icon():
    images = [png(render(s)) if s == 256 else bitmap(render(s)) for s in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, image in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def main():
    with open(sys.argv[1], "wb") as out:
        out.write(icon())


if __name__ == "__main__":
    main()
