#!/usr/bin/env python3
"""resources/make_icons.py: draws the package icon and writes the raw RT_ICON and
RT_GROUP_ICON data that launcher.rc includes.

The shell icon is one group (102) naming icons 1 (32x32) and 2 (16x16), 16 colours each.
Each icon exists twice, a neutral picture and a Japanese one, which windres's ICON
statement cannot express, so the resource data is written here and included raw.
The outputs are committed; rerun after changing a picture:

    python3 resources/make_icons.py resources          # write the .bin files
    python3 resources/make_icons.py --check resources  # fail if they are stale
    python3 resources/make_icons.py --preview DIR      # .ico files to look at

Standard library only, deterministic output.
"""
import argparse
import os
import struct
import sys

# The 16-colour palette every display of the time has.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, DARK_RED, DARK_GREEN, OLIVE, GRAY, SILVER = 0, 1, 2, 3, 8, 7
RED, LIME, YELLOW, WHITE = 9, 10, 11, 15

SIZES = (32, 16)            # icon 1, icon 2
GROUP_ID = 102


class Canvas:
    """Pixel grid of (region, colour); region 0 is transparent. Shapes are given in
    unit coordinates and sampled at pixel centres, so one drawing serves both sizes."""

    def __init__(self, size):
        self.size = size
        self.region = [[0] * size for _ in range(size)]
        self.colour = [[BLACK] * size for _ in range(size)]
        self.next_region = 1

    def _fill(self, inside, colour):
        region = self.next_region
        self.next_region += 1
        for y in range(self.size):
            for x in range(self.size):
                if inside((x + 0.5) / self.size, (y + 0.5) / self.size):
                    self.region[y][x] = region
                    self.colour[y][x] = colour

    def polygon(self, points, colour):
        def inside(px, py):
            hit = False
            for i, (ax, ay) in enumerate(points):
                bx, by = points[i - 1]
                if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay):
                    hit = not hit
            return hit
        self._fill(inside, colour)

    def rect(self, x0, y0, x1, y1, colour):
        self.polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], colour)

    def disc(self, cx, cy, r, colour):
        self._fill(lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r, colour)

    def outline(self, regions):
        """One-pixel black edge around the given regions: on the silhouette, and on the
        later-drawn side of a border between two shapes."""
        marks = []
        for y in range(self.size):
            for x in range(self.size):
                r = self.region[y][x]
                if r not in regions:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    outside = not (0 <= nx < self.size and 0 <= ny < self.size)
                    q = 0 if outside else self.region[ny][nx]
                    if q == 0 or (q != r and q < r):
                        marks.append((x, y))
                        break
        for x, y in marks:
            self.colour[y][x] = BLACK


def draw(size, japanese):
    """A box with an arrow going into it. The neutral box is cardboard with a green
    arrow; the Japanese one is white with a red disc on its face and a red arrow."""
    c = Canvas(size)
    front, top, side = (WHITE, SILVER, GRAY) if japanese else (OLIVE, YELLOW, DARK_RED)
    arrow = RED if japanese else LIME
    c.rect(0.06, 0.47, 0.70, 0.97, front)
    c.polygon([(0.06, 0.47), (0.70, 0.47), (0.94, 0.30), (0.30, 0.30)], top)
    c.polygon([(0.70, 0.47), (0.94, 0.30), (0.94, 0.80), (0.70, 0.97)], side)
    box = set(range(1, c.next_region))
    if japanese:
        c.disc(0.38, 0.72, 0.15, RED)
    c.polygon([(0.42, 0.00), (0.66, 0.00), (0.66, 0.24), (0.80, 0.24),
               (0.54, 0.50), (0.28, 0.24), (0.42, 0.24)], arrow)
    c.outline(box | {c.next_region - 1})
    return c


def icon_image(canvas):
    """RT_ICON data: BITMAPINFOHEADER (height doubled for the mask), palette, colour
    bits bottom-up at 4 bits per pixel, then the AND mask (1 = transparent)."""
    n = canvas.size
    xor_stride = (n * 4 + 31) // 32 * 4
    and_stride = (n + 31) // 32 * 4
    xor_bits = bytearray()
    and_bits = bytearray()
    for y in reversed(range(n)):
        row = bytearray(xor_stride)
        mask = bytearray(and_stride)
        for x in range(n):
            opaque = canvas.region[y][x] != 0
            colour = canvas.colour[y][x] if opaque else BLACK
            row[x // 2] |= colour << (0 if x % 2 else 4)
            if not opaque:
                mask[x // 8] |= 0x80 >> (x % 8)
        xor_bits += row
        and_bits += mask
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 4, 0,
                         len(xor_bits) + len(and_bits), 0, 0, 0, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor_bits) + bytes(and_bits)


def group_data(images):
    """RT_GROUP_ICON data: the directory naming icon ids 1.. in order of SIZES."""
    data = struct.pack("<HHH", 0, 1, len(images))
    for icon_id, (size, image) in enumerate(zip(SIZES, images), start=1):
        data += struct.pack("<BBBBHHIH", size, size, 16, 0, 1, 4, len(image), icon_id)
    return data


def outputs():
    """File name -> bytes, as launcher.rc includes them."""
    files = {}
    neutral = []
    for size in SIZES:
        for japanese in (False, True):
            image = icon_image(draw(size, japanese))
            files["icon%d_%s.bin" % (size, "ja" if japanese else "neutral")] = image
            if not japanese:
                neutral.append(image)
    files["group%d.bin" % GROUP_ID] = group_data(neutral)
    return files


def ico_file(images):
    """A .ico file of the given images, for looking at the pictures."""
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in images:
        data += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return data + b"".join(image for _, image in images)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true", help="compare instead of writing")
    mode.add_argument("--preview", action="store_true", help="write .ico files only")
    args = parser.parse_args()
    files = outputs()

    if args.preview:
        os.makedirs(args.directory, exist_ok=True)
        for lang in ("neutral", "ja"):
            images = [(s, files["icon%d_%s.bin" % (s, lang)]) for s in SIZES]
            with open(os.path.join(args.directory, "package_%s.ico" % lang), "wb") as f:
                f.write(ico_file(images))
        return 0

    if args.check:
        stale = []
        for name, data in sorted(files.items()):
            path = os.path.join(args.directory, name)
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(name + " differs")
            except OSError as e:
                stale.append("%s: %s" % (name, e.strerror))
        for line in stale:
            print("stale icon data:", line)
        print("%d icon files checked, %d stale" % (len(files), len(stale)))
        return 1 if stale else 0

    for name, data in sorted(files.items()):
        with open(os.path.join(args.directory, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
