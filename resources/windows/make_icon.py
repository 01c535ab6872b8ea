#!/usr/bin/env python3
"""Draws the console's program icon and writes it as a Windows .ico file.

Usage: make_icon.py OUTPUT.ico

The picture is a QR code's corner: three finder patterns and a few modules in dark teal on a white
tile with a teal frame, drawn at each size on whole pixels (no scaling, so small sizes stay sharp).
Each size is stored as a 32-bit BGRA bitmap with its AND mask, the form every Windows version
reads."""
import struct
import sys

SIZES = (16, 24, 32, 48, 64)
FRAME = (0x5A, 0x6B, 0x00, 0xFF)   # BGRA: teal
DARK = (0x3A, 0x2E, 0x0F, 0xFF)    # BGRA: dark blue-grey
LIGHT = (0xFF, 0xFF, 0xFF, 0xFF)

# A 9x9 module picture: finder patterns of 3x3 (the size that still shows at 16 pixels) in three
# corners, data modules between them.
PATTERN = [
    "###.#.###",
    "#.#..##.#",
    "###.#.###",
    "..#.##...",
    "#.##..#.#",
    ".#..#.##.",
    "###.##.#.",
    "#.#..#..#",
    "###.#.##.",
]


def picture(size: int):
    """Rows of BGRA pixels, top row first."""
    frame = max(1, size // 16)
    module = (size - 2 * frame - 2) // len(PATTERN)
    drawn = module * len(PATTERN)
    origin = (size - drawn) // 2
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if x < frame or y < frame or x >= size - frame or y >= size - frame:
                row.append(FRAME)
                continue
            mx, my = (x - origin), (y - origin)
            if 0 <= mx < drawn and 0 <= my < drawn and \
                    PATTERN[my // module][mx // module] == "#":
                row.append(DARK)
            else:
                row.append(LIGHT)
        rows.append(row)
    return rows


def bitmap(size: int) -> bytes:
    """The icon image: BITMAPINFOHEADER (height doubled for the mask), BGRA rows bottom-up, then
    the 1-bit AND mask rows (all clear: the tile is opaque), each padded to 32 bits."""
    rows = picture(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(channel for pixel in row for channel in pixel)
                      for row in reversed(rows))
    mask = bytes(((size + 31) // 32) * 4 * size)
    return header + pixels + mask


def icon() -> bytes:
    images = [bitmap(size) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image),
                                 offset)
        offset += len(image)
    return directory + b"".join(images)


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: make_icon.py OUTPUT.ico", file=sys.stderr)
        return 2
    with open(sys.argv[1], "wb") as output:
        output.write(icon())
    return 0


if __name__ == "__main__":
    sys.exit(main())
