#!/usr/bin/env python3
"""Writes the small images the command-line cases use (tests/cli/fixtures)."""
import os
import struct
import sys
import zlib


def png(path, width, height, colour_type, rows, depth=8):
    """rows: one bytes object per picture row, top first."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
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


def pages_tiff(path, pages):
    """An uncompressed TIFF of several pages: (width, height, samples, pixels)."""
    out = bytearray(b"II*\0\0\0\0\0")
    previous_link = 4
    for width, height, samples, pixels in pages:
        data_offset = len(out)
        out += pixels
        if len(out) % 2:
            out += b"\0"
        bits_offset = len(out)
        out += struct.pack("<" + "H" * samples, *([8] * samples))
        entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, samples, bits_offset if samples > 2 else 8),
                   (259, 3, 1, 1), (262, 3, 1, 2 if samples == 3 else 1), (273, 4, 1, data_offset),
                   (277, 3, 1, samples), (278, 3, 1, height), (279, 4, 1, len(pixels))]
        ifd_offset = len(out)
        struct.pack_into("<I", out, previous_link, ifd_offset)
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            out += struct.pack("<HHII", tag, kind, count, value) if kind == 4 or count > 2 else \
                struct.pack("<HHIHH", tag, kind, count, value, 0)
        previous_link = len(out)
        out += struct.pack("<I", 0)
    with open(path, "wb") as file:
        file.write(bytes(out))


def deflated_pages_tiff(path, width, height, rows_per_strip, pages, garbled=None):
    """A deflated 8-bit gray TIFF of several pages (bytes, top row first), in
    strips of rows_per_strip; garbled = (page, strip) gets its compressed
    bytes after the zlib header flipped, a damaged strip of a valid file."""
    out = bytearray(b"II*\0\0\0\0\0")
    previous_link = 4
    for page, pixels in enumerate(pages):
        offsets, counts = [], []
        for strip, first in enumerate(range(0, height, rows_per_strip)):
            data = bytearray(zlib.compress(pixels[first * width:(first + rows_per_strip) * width], 9))
            if garbled == (page, strip):
                data[2:] = bytes(b ^ 0x5A for b in data[2:])
            offsets.append(len(out))
            counts.append(len(data))
            out += data
            if len(out) % 2:
                out += b"\0"
        arrays = len(out)
        out += struct.pack("<%dI" % len(offsets), *offsets) + struct.pack("<%dI" % len(counts), *counts)
        strips = len(offsets)
        entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 1),
                   (273, 4, strips, arrays), (277, 3, 1, 1), (278, 3, 1, rows_per_strip),
                   (279, 4, strips, arrays + 4 * strips)]
        ifd_offset = len(out)
        struct.pack_into("<I", out, previous_link, ifd_offset)
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            out += struct.pack("<HHII", tag, kind, count, value) if kind == 4 else \
                struct.pack("<HHIHH", tag, kind, count, value, 0)
        previous_link = len(out)
        out += struct.pack("<I", 0)
    with open(path, "wb") as file:
        file.write(bytes(out))


def page_bomb_tiff(path, pages, width, height):
    """pages directories, each declaring width x height 8-bit gray pixels in
    one deflated strip they all share: a small file of a huge total."""
    strip = zlib.compress(bytes(width), 9)  # a first row; the rest is missing
    out = bytearray(b"II*\0\0\0\0\0") + strip
    if len(out) % 2:
        out += b"\0"
    previous_link = 4
    for _ in range(pages):
        entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 8), (262, 3, 1),
                   (273, 4, 8), (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
        struct.pack_into("<I", out, previous_link, len(out))
        out += struct.pack("<H", len(entries))
        for tag, kind, value in entries:
            out += struct.pack("<HHII", tag, kind, 1, value) if kind == 4 else \
                struct.pack("<HHIHH", tag, kind, 1, value, 0)
        previous_link = len(out)
        out += struct.pack("<I", 0)
    with open(path, "wb") as file:
        file.write(bytes(out))


def with_field(path, source, page, tag, value):
    """source, a little-endian TIFF, with one short field of one page
    changed."""
    data = bytearray(open(source, "rb").read())
    offset = struct.unpack_from("<I", data, 4)[0]
    for _ in range(page):
        count = struct.unpack_from("<H", data, offset)[0]
        offset = struct.unpack_from("<I", data, offset + 2 + 12 * count)[0]
    count = struct.unpack_from("<H", data, offset)[0]
    for k in range(count):
        entry = offset + 2 + 12 * k
        if struct.unpack_from("<H", data, entry)[0] == tag:
            struct.pack_into("<H", data, entry + 8, value)
    with open(path, "wb") as file:
        file.write(bytes(data))


def frame_bomb_gif(path, frames, width, height):
    """A GIF of frames frames of width x height each, every one a few bytes
    of LZW data: a small file of a huge total."""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0, 0, 0))
    for _ in range(frames):
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out += b"\x02\x02\x4c\x01\x00"  # code size 2, one block: clear, 0, end
    out += b"\x3b"
    with open(path, "wb") as file:
        file.write(bytes(out))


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
    # Three gray pages, and two pages of which the second is RGB.
    ramp = [bytes((x * 37 + y * 11 + page * 50) % 256 for y in range(8) for x in range(8)) for page in range(3)]
    pages_tiff(os.path.join(folder, "three-pages.tif"), [(8, 8, 1, pixels) for pixels in ramp])
    pages_tiff(os.path.join(folder, "mixed-pages.tif"), [(8, 8, 1, ramp[0]), (8, 8, 3, ramp[1] * 3)])
    # Page 2 of three at 3 bits a sample, which FreeImage does not load.
    with_field(os.path.join(folder, "unreadable-page.tif"), os.path.join(folder, "three-pages.tif"), 1, 258, 3)
    # Three 16 x 16 pages in strips of 4 rows; page 2's third strip is
    # damaged, which libtiff reports while FreeImage still returns the page.
    checks = [bytes(30 if (x // 4 + y // 4 + page) % 2 else 220 for y in range(16) for x in range(16))
              for page in range(3)]
    deflated_pages_tiff(os.path.join(folder, "damaged-middle-page.tif"), 16, 16, 4, checks, garbled=(1, 2))
    # 40 pages of 32768 x 32768 each: every page is within --max-pixels,
    # the sum passes --max-total-pixels at page 17.
    page_bomb_tiff(os.path.join(folder, "page-bomb.tif"), 40, 32768, 32768)
    frame_bomb_gif(os.path.join(folder, "frame-bomb.gif"), 17, 32768, 32768)
    # The header of a 32768 x 32768 16-bit RGBA page, with one row of pixels:
    # within --max-pixels, but 8 bytes a pixel decoded and 16 converted.
    png(os.path.join(folder, "wide-samples.png"), 32768, 32768, 6, [bytes(8 * 32768)], depth=16)
    # 4 x 4 RGB.
    png(os.path.join(folder, "rgb.png"), 4, 4, 2, [bytes([200, 10, 10] * 4)] * 4)
    end_to_end_fixtures(folder)
    format_fixtures(folder)


# --- The fixtures of the cases that were once the end-to-end gtests. ---

def noise(count, seed):
    """count pseudo-random bytes, the same on every run."""
    state = seed
    out = bytearray()
    for _ in range(count):
        state = (state * 1664525 + 1013904223) % 2**32
        out.append(state >> 24)
    return bytes(out)


def png_with_resolution(path, width, height, colour_type, rows, depth=8, palette=b"",
                        dots_per_metre=(11811, 5906)):
    """As png(), with a PLTE chunk when palette is given and a pHYs chunk."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"pHYs", struct.pack(">IIB", dots_per_metre[0], dots_per_metre[1], 1)) +
                  (chunk(b"PLTE", palette) if palette else b"") +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def gray_tiff_with_resolution(width, height, pixels):
    """The bytes of an 8-bit gray TIFF at 300 dpi: pixels first, then the IFD."""
    out = bytearray(b"II*\0\0\0\0\0") + pixels
    if len(out) % 2:
        out += b"\0"
    rational = len(out)
    out += struct.pack("<II", 300, 1)
    entries = [(256, 3, width), (257, 3, height), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 8),
               (277, 3, 1), (278, 3, height), (279, 4, len(pixels)), (282, 5, rational), (283, 5, rational),
               (296, 3, 2)]
    struct.pack_into("<I", out, 4, len(out))
    out += struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        out += struct.pack("<HHII", tag, kind, 1, value) if kind in (4, 5) else \
            struct.pack("<HHIHH", tag, kind, 1, value, 0)
    return bytes(out + struct.pack("<I", 0))


def end_to_end_fixtures(folder):
    halves_rows = [bytes([0] * 4 + [255] * 4)] * 8
    # halves.png with a resolution of its own, 300 dpi across and 150 down.
    png_with_resolution(os.path.join(folder, "halves-dpi.png"), 8, 8, 0, halves_rows)
    # 23 x 9 random indices into a palette of colours far from their index,
    # and the same indices as gray levels.
    indices = noise(23 * 9, 5)
    rows = [indices[23 * i:23 * (i + 1)] for i in range(9)]
    palette = b"".join(bytes([k * 7 % 256, 255 - k, k * 13 % 256]) for k in range(256))
    png_with_resolution(os.path.join(folder, "indices-palette.png"), 23, 9, 3, rows, palette=palette)
    png_with_resolution(os.path.join(folder, "indices-gray.png"), 23, 9, 0, rows)
    # 4 x 4 of 1 bit and of 16-bit gray: modes the engine does not take.
    png_with_resolution(os.path.join(folder, "bilevel.png"), 4, 4, 0, [b"\xa0"] * 4, depth=1)
    png_with_resolution(os.path.join(folder, "gray16.png"), 4, 4, 0, [bytes(range(8))] * 4, depth=16)
    # 64 x 64 of noise cut off in the middle of its pixels.
    whole = os.path.join(folder, "cut.png")
    png_with_resolution(whole, 64, 64, 0, [noise(64, 3 + i) for i in range(64)])
    with open(whole, "rb") as file:
        data = file.read()
    with open(whole, "wb") as file:
        file.write(data[:len(data) // 2])
    # halves as a TIFF, and the same TIFF with all but its first 60 bytes
    # overwritten, which leaves the strip offsets pointing nowhere.
    tiff_bytes = gray_tiff_with_resolution(8, 8, b"".join(halves_rows))
    with open(os.path.join(folder, "halves.tif"), "wb") as file:
        file.write(tiff_bytes)
    with open(os.path.join(folder, "overwritten.tif"), "wb") as file:
        file.write(tiff_bytes[:60] + b"\xff" * (len(tiff_bytes) - 60))

# --- End of the end-to-end block. ---


# --- The damaged files of every common format, once a gtest's loop. ---

def format_fixtures(folder):
    """37 x 23 of noise in six formats, each whole, cut short at five
    lengths, and with every seventh byte of its last two thirds flipped."""
    from PIL import Image  # only here: the other fixtures need nothing past the standard library
    folder = os.path.join(folder, "formats")
    os.makedirs(folder, exist_ok=True)
    image = Image.frombytes("L", (37, 23), noise(37 * 23, 11))
    for extension, kind in (("png", "PNG"), ("jpg", "JPEG"), ("tif", "TIFF"), ("bmp", "BMP"), ("gif", "GIF"),
                            ("pgm", "PPM")):
        whole = os.path.join(folder, "whole." + extension)
        image.save(whole, kind)
        with open(whole, "rb") as file:
            data = file.read()
        for name, length in (("cut4", 4), ("cut16", 16), ("cut-quarter", len(data) // 4),
                             ("cut-half", len(data) // 2), ("cut-last-byte", len(data) - 1)):
            with open(os.path.join(folder, name + "." + extension), "wb") as file:
                file.write(data[:length])
        garbled = bytearray(data)
        for k in range(len(data) // 3, len(data), 7):
            garbled[k] ^= 0x5A
        with open(os.path.join(folder, "garbled." + extension), "wb") as file:
            file.write(bytes(garbled))
    # Not images at all: 5000 bytes of noise under each name, and a PNG
    # header declaring a width of 2^31 - 1.
    for extension in ("png", "jpg", "tif", "bmp", "gif", "pgm"):
        with open(os.path.join(folder, "noise." + extension), "wb") as file:
            file.write(noise(5000, 12345))
    header = b"IHDR" + struct.pack(">IIBBBBB", 0x7FFFFFFF, 1, 8, 0, 0, 0, 0)
    with open(os.path.join(folder, "wide.png"), "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + header + struct.pack(">I", zlib.crc32(header)))

# --- End of the damaged formats block. ---


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/cli/fixtures")
