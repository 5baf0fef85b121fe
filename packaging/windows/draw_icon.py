#!/usr/bin/env python3
"""Draws Voltiphon's icon, a battery with a sound wave in it, as a .ico file
for the Windows program, or as a PNG of one size for the Linux desktops'
icon theme.

Plain Python with no extra modules, so that the build needs no image tools
and the icon is made from this file alone. The same input always gives the
same bytes.

usage: draw_icon.py OUTPUT.ico | draw_icon.py --png SIZE OUTPUT.png
"""
import struct
import sys
import zlib

# Colours as (red, green, blue, alpha).
CASE = (38, 50, 56, 255)
CHARGE = (67, 160, 71, 255)
WAVE = (255, 255, 255, 255)

# Sizes Windows picks from: Explorer's lists and the taskbar use the small
# ones, the large-icon views the 256 one.
SIZES = (16, 24, 32, 48, 256)


def rounded_box(cx, cy, half_w, half_h, radius):
    """Inside test for an axis-aligned box with rounded corners, in the unit square."""
    def inside(x, y):
        dx = max(abs(x - cx) - (half_w - radius), 0.0)
        dy = max(abs(y - cy) - (half_h - radius), 0.0)
        return abs(x - cx) <= half_w and abs(y - cy) <= half_h and dx * dx + dy * dy <= radius * radius
    return inside


# The picture, back to front: the case with its terminal, the charge inside
# it, and five bars of a sound wave across the charge.
LAYERS = [
    (CASE, rounded_box(0.45, 0.5, 0.42, 0.29, 0.09)),
    (CASE, rounded_box(0.915, 0.5, 0.06, 0.12, 0.03)),
    (CHARGE, rounded_box(0.45, 0.5, 0.35, 0.22, 0.04)),
]
for i, height in enumerate((0.06, 0.12, 0.17, 0.12, 0.06)):
    LAYERS.append((WAVE, rounded_box(0.21 + 0.12 * i, 0.5, 0.035, height, 0.035)))


def render(size):
    """Returns size*size RGBA pixels, top row first, anti-aliased by supersampling."""
    n = 4 if size <= 48 else 2
    pixels = []
    for py in range(size):
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    colour = None
                    for layer_colour, inside in LAYERS:
                        if inside(x, y):
                            colour = layer_colour
                    if colour:
                        # Premultiplied sums, so edges blend towards transparent, not black.
                        acc[0] += colour[0] * colour[3]
                        acc[1] += colour[1] * colour[3]
                        acc[2] += colour[2] * colour[3]
                        acc[3] += colour[3]
            alpha = acc[3] / (n * n)
            if acc[3]:
                pixels.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(alpha),))
            else:
                pixels.append((0, 0, 0, 0))
    return pixels


def bmp_entry(size, pixels):
    """A 32-bit DIB as icons store it: doubled height, bottom row first, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):
        row = pixels[y * size:(y + 1) * size]
        rows.append(b"".join(struct.pack("BBBB", b, g, r, a) for r, g, b, a in row))
    mask_stride = ((size + 31) // 32) * 4
    mask = []
    for y in reversed(range(size)):
        bits = bytearray(mask_stride)
        for x in range(size):
            if pixels[y * size + x][3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask.append(bytes(bits))
    return header + b"".join(rows) + b"".join(mask)


def png_entry(size, pixels):
    """A PNG, which Windows reads in icons from Vista on; it keeps the 256 size small."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(
        b"\0" + b"".join(bytes(p) for p in pixels[y * size:(y + 1) * size]) for y in range(size))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--png" and sys.argv[2].isdigit():
        size = int(sys.argv[2])
        with open(sys.argv[3], "wb") as out:
            out.write(png_entry(size, render(size)))
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    images = []
    for size in SIZES:
        pixels = render(size)
        images.append(png_entry(size, pixels) if size >= 256 else bmp_entry(size, pixels))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, data in zip(SIZES, images):
        dim = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entries + b"".join(images))


if __name__ == "__main__":
    main()
