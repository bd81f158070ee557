#!/usr/bin/env python3
"""Writes the small images the command-line cases use (tests/cli/fixtures)."""
import os
import struct
import sys
import zlib


def png(path, width, height, colour_type, rows):
    """rows: one bytes object per picture row, top first."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def tiff(path, width, height, strip_offset, strip_bytes):
    """An 8-bit gray TIFF with one strip, wherever strip_offset says."""
    entries = [(256, 3, width), (257, 3, height), (258, 3, 8), (259, 3, 1), (262, 3, 1),
               (273, 4, strip_offset), (277, 3, 1), (278, 3, height), (279, 4, strip_bytes)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHII", tag, kind, 1, value) if kind == 4 else \
            struct.pack("<HHIHH", tag, kind, 1, value, 0)
    with open(path, "wb") as out:
        out.write(b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    # 8 x 8 gray: columns 0 to 3 black, 4 to 7 white.
    png(os.path.join(folder, "halves.png"), 8, 8, 0, [bytes([0] * 4 + [255] * 4)] * 8)
    # 2000 x 2000, one gray level with a darker square: big enough that an
    # address-space limit can let it load and then starve the engine.
    rows = [bytes([180] * 2000)] * 700 + [bytes([180] * 700 + [60] * 600 + [180] * 700)] * 600 + \
        [bytes([180] * 2000)] * 700
    png(os.path.join(folder, "large.png"), 2000, 2000, 0, rows)
    # 64 x 5000 with its strip far past the end of the file: libtiff
    # complains once for every chunk FreeImage reads.
    tiff(os.path.join(folder, "flood.tif"), 64, 5000, 1000000, 320000)
    # 4 x 4 RGB.
    png(os.path.join(folder, "rgb.png"), 4, 4, 2, [bytes([200, 10, 10] * 4)] * 4)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/cli/fixtures")
