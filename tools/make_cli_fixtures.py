#!/usr/bin/env python3
"""Writes the small images the command-line cases use (tests/cli/fixtures)."""
import os
import struct
import sys
import zlib


def png(path, width, height, colour_type, rows, depth=8, palette=b"", dots_per_metre=None):
    """rows: one bytes object per picture row, top first; a PLTE chunk when
    palette is given, a pHYs chunk when dots_per_metre (x, y) is."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    resolution = b""
    if dots_per_metre:
        resolution = chunk(b"pHYs", struct.pack(">IIB", dots_per_metre[0], dots_per_metre[1], 1))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + resolution +
                  (chunk(b"PLTE", palette) if palette else b"") +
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


def deflated_pages_tiff(path, width, height, rows_per_strip, pages, garbled=()):
    """A deflated 8-bit gray TIFF of several pages (bytes, top row first), in
    strips of rows_per_strip; each (page, strip) of garbled gets its
    compressed bytes after the zlib header flipped, a damaged strip of a
    valid file."""
    out = bytearray(b"II*\0\0\0\0\0")
    previous_link = 4
    for page, pixels in enumerate(pages):
        offsets, counts = [], []
        for strip, first in enumerate(range(0, height, rows_per_strip)):
            data = bytearray(zlib.compress(pixels[first * width:(first + rows_per_strip) * width], 9))
            if (page, strip) in garbled:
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


# --- Fixtures of the pipeline cases (tests/cli/cases/workflow) ---------------

def noise(count, seed):
    """count bytes of a fixed pseudo-random sequence."""
    out = bytearray()
    state = seed
    for _ in range(count):
        state = (state * 1103515245 + 12345) % 2 ** 31
        out.append(state >> 16 & 0xFF)
    return bytes(out)


def rows_of(pixels, width, samples=1):
    step = width * samples
    return [pixels[at:at + step] for at in range(0, len(pixels), step)]


def with_chunk(path, kind, data):
    """The PNG at path with one more chunk just after its header."""
    body = kind + data
    chunk = struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    png_bytes = open(path, "rb").read()
    with open(path, "wb") as out:
        out.write(png_bytes[:33] + chunk + png_bytes[33:])


def free_image():
    """FreeImage through ctypes, for the fixtures best written by its own
    writers."""
    import ctypes
    library = ctypes.CDLL("libfreeimage.so.3")
    for name, result, arguments in [
            ("AllocateT", ctypes.c_void_p, [ctypes.c_int] * 4 + [ctypes.c_uint] * 3),
            ("GetScanLine", ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_int]),
            ("GetPalette", ctypes.c_void_p, [ctypes.c_void_p]),
            ("GetFIFFromFilename", ctypes.c_int, [ctypes.c_char_p]),
            ("Save", ctypes.c_int, [ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
            ("SetDotsPerMeterX", None, [ctypes.c_void_p, ctypes.c_uint]),
            ("SetDotsPerMeterY", None, [ctypes.c_void_p, ctypes.c_uint]),
            ("Unload", None, [ctypes.c_void_p])]:
        function = getattr(library, "FreeImage_" + name)
        function.restype, function.argtypes = result, arguments
    return library, ctypes.memmove


def save_bitmap(library, bitmap, path):
    name = path.encode()
    if not library.FreeImage_Save(library.FreeImage_GetFIFFromFilename(name), bitmap, name, 0):
        sys.exit("cannot write " + path)


def float_colour_pages(folder, width, height):
    """The same floating-point colour page as HDR, PFM and EXR: the left half
    0.02, the right 2.5."""
    library, memmove = free_image()
    page = library.FreeImage_AllocateT(11, width, height, 96, 0, 0, 0)  # 11: RGB floats
    row = struct.pack("<" + "f" * 3 * width, *[0.02 if x < width // 2 else 2.5 for x in range(width) for _ in range(3)])
    for y in range(height):
        memmove(library.FreeImage_GetScanLine(page, y), row, len(row))
    for name in ("page.hdr", "page.pfm", "page.exr"):
        save_bitmap(library, page, os.path.join(folder, name))
    library.FreeImage_Unload(page)


def min_is_white_tiff(path, width, height, gray):
    """The gray page (top row first) as palette indices k of gray level
    255 - k."""
    library, memmove = free_image()
    page = library.FreeImage_AllocateT(1, width, height, 8, 0, 0, 0)
    memmove(library.FreeImage_GetPalette(page), bytes(v for k in range(256) for v in [255 - k] * 3 + [0]), 1024)
    for y in range(height):
        row = bytes(255 - g for g in gray[y * width:(y + 1) * width])
        memmove(library.FreeImage_GetScanLine(page, height - 1 - y), row, width)
    save_bitmap(library, page, path)
    library.FreeImage_Unload(page)


def workflow_fixtures(folder):
    # 37 x 23 noise that states 72 dpi, as a scanner's page states its own.
    page = noise(37 * 23, 3)
    png(os.path.join(folder, "noise.png"), 37, 23, 0, rows_of(page, 37))
    with_chunk(os.path.join(folder, "noise.png"), b"pHYs", struct.pack(">IIB", 2835, 2835, 1))
    # Three pages of noise, each of its own size.
    sizes = [(40, 30, 7), (47, 31, 8), (23, 52, 9)]
    pages_tiff(os.path.join(folder, "noise-book.tif"),
               [(width, height, 1, noise(width * height, seed)) for width, height, seed in sizes])
    # One 31 x 19 gray page of noise in other colour modes: RGB, RGBA,
    # 16-bit gray, min-is-white and a palette in a shuffled order.
    gray = noise(31 * 19, 21)
    png(os.path.join(folder, "noise-gray.png"), 31, 19, 0, rows_of(gray, 31))
    png(os.path.join(folder, "noise-rgb.png"), 31, 19, 2, rows_of(bytes(v for g in gray for v in (g, g, g)), 31, 3))
    png(os.path.join(folder, "noise-rgba.png"), 31, 19, 6,
        rows_of(bytes(v for g in gray for v in (g, g, g, 255)), 31, 4))
    png(os.path.join(folder, "noise-words.png"), 31, 19, 0,
        rows_of(b"".join(struct.pack(">H", g * 257) for g in gray), 31, 2), depth=16)
    min_is_white_tiff(os.path.join(folder, "noise-inverted.tif"), 31, 19, gray)
    index_of_level = {(k * 7) % 256: k for k in range(256)}  # 7 is odd: a permutation
    png(os.path.join(folder, "noise-shuffled.png"), 31, 19, 3, rows_of(bytes(index_of_level[g] for g in gray), 31))
    with_chunk(os.path.join(folder, "noise-shuffled.png"), b"PLTE",
               bytes(v for k in range(256) for v in [(k * 7) % 256] * 3))
    float_colour_pages(folder, 64, 48)


# --- Fixtures of the metadata cases (tests/cli/cases/metadata) ---------------

def blocks():
    """24 x 16 gray levels in blocks of 8 x 8, top row first: no two of the
    eight orientations look alike, and JPEG keeps flat blocks exactly."""
    levels = [[20, 90, 160], [230, 130, 50]]
    return bytes(levels[y // 8][x // 8] for y in range(16) for x in range(24))


def described_tiff(path, pages):
    """An 8-bit gray TIFF of the blocks, a page for each (orientation, ascii
    tags {tag: text}, xmp, iptc), each with an ICC profile too."""
    pixels = blocks()
    out = bytearray(b"II*\0\0\0\0\0")
    previous_link = 4
    for orientation, texts, xmp, iptc in pages:
        def data(blob):
            offset = len(out)
            out.extend(blob + b"\0" * (len(blob) % 2))
            return offset
        strip = data(pixels)
        entries = [(256, 3, 1, 24), (257, 3, 1, 16), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                   (273, 4, 1, strip), (274, 3, 1, orientation), (277, 3, 1, 1), (278, 3, 1, 16),
                   (279, 4, 1, len(pixels)), (284, 3, 1, 1)]
        icc = b"not really a profile\0"
        entries.append((34675, 7, len(icc), data(icc)))
        for tag, text in texts.items():
            blob = text.encode() + b"\0"
            entries.append((tag, 2, len(blob), data(blob) if len(blob) > 4 else blob))
        if xmp:
            entries.append((700, 1, len(xmp), data(xmp)))
        if iptc:
            entries.append((33723, 4, len(iptc) // 4, data(iptc)))
        entries.sort()
        struct.pack_into("<I", out, previous_link, len(out))
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            if isinstance(value, bytes):
                out += struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")
            elif kind == 3:
                out += struct.pack("<HHIHH", tag, kind, count, value, 0)
            else:
                out += struct.pack("<HHII", tag, kind, count, value)
        previous_link = len(out)
        out += struct.pack("<I", 0)
    with open(path, "wb") as file:
        file.write(bytes(out))


def blocks_jpeg(path, dots_per_metre):
    """A JPEG of the blocks that states dots_per_metre (0: none)."""
    library, memmove = free_image()
    page = library.FreeImage_AllocateT(1, 24, 16, 8, 0, 0, 0)
    memmove(library.FreeImage_GetPalette(page), bytes(v for k in range(256) for v in [k] * 3 + [0]), 1024)
    pixels = blocks()
    for y in range(16):
        memmove(library.FreeImage_GetScanLine(page, 15 - y), pixels[y * 24:(y + 1) * 24], 24)
    library.FreeImage_SetDotsPerMeterX(page, dots_per_metre)
    library.FreeImage_SetDotsPerMeterY(page, dots_per_metre)
    name = path.encode()
    if not library.FreeImage_Save(2, page, name, 0x80):  # JPEG, superb quality
        sys.exit("cannot write " + path)
    library.FreeImage_Unload(page)


def exif_jpeg(path, orientation, artist):
    """A JPEG of the blocks whose EXIF says the orientation and the artist."""
    blocks_jpeg(path, 2835)
    text = artist.encode() + b"\0"
    exif = b"II*\0" + struct.pack("<IH", 8, 2) + struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + \
        struct.pack("<HHII", 0x013B, 2, len(text), 8 + 2 + 2 * 12 + 4) + struct.pack("<I", 0) + text
    exif = b"Exif\0\0" + exif
    jpeg = open(path, "rb").read()
    with open(path, "wb") as out:
        out.write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + jpeg[2:])


def metadata_fixtures(folder):
    folder = os.path.join(folder, "metadata")
    os.makedirs(folder, exist_ok=True)
    for orientation in range(1, 9):
        described_tiff(os.path.join(folder, "turned-%d.tif" % orientation), [(orientation, {}, b"", b"")])
        exif_jpeg(os.path.join(folder, "turned-%d.jpg" % orientation), orientation, "Ann")
    xmp = b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF ' \
        b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"/></x:xmpmeta>'
    iptc = bytes([0x1C, 0x02, 80, 0, 3]) + b"Ann"  # one record: 2:80, the by-line
    texts = {315: "Ann Artist", 33432: "(c) 2026 Ann", 270: "Page 7 of the ledger", 306: "2026:12:01 10:00:00",
             271: "ScanCo", 272: "S1"}
    described_tiff(os.path.join(folder, "described.tif"), [(1, texts, xmp, iptc)])
    described_tiff(os.path.join(folder, "bare.tif"), [(1, {}, b"", b"")])
    exif_jpeg(os.path.join(folder, "photo.jpg"), 1, "Bo Photographer")
    described_tiff(os.path.join(folder, "book.tif"), [(6, {270: "first"}, b"", b""), (1, {270: "second"}, b"", b"")])
    # 300 dpi stated, and the same JFIF segment with its X density cleared.
    blocks_jpeg(os.path.join(folder, "stated.jpg"), 11811)
    jpeg = bytearray(open(os.path.join(folder, "stated.jpg"), "rb").read())
    jfif = jpeg.find(b"JFIF")
    jpeg[jfif + 8:jfif + 10] = b"\0\0"
    with open(os.path.join(folder, "x-zero.jpg"), "wb") as out:
        out.write(bytes(jpeg))
    with open(os.path.join(folder, "blocks.pgm"), "wb") as out:
        out.write(b"P5\n24 16\n255\n" + blocks())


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
    deflated_pages_tiff(os.path.join(folder, "damaged-middle-page.tif"), 16, 16, 4, checks, garbled={(1, 2)})
    # Twelve 64 x 48 pages of noise, of which pages 3, 6, 9 and 12 have a
    # damaged strip: more pages than processors at work together, and more
    # of libtiff's messages of one kind than are shown.
    deflated_pages_tiff(os.path.join(folder, "damaged-pages.tif"), 64, 48, 8,
                        [noise(64 * 48, 40 + page) for page in range(12)], garbled={(2, 1), (5, 3), (8, 0), (11, 5)})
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
    workflow_fixtures(folder)
    metadata_fixtures(folder)
    hostile_fixtures(folder)


# --- The fixtures of the cases that were once the end-to-end gtests. ---

def seeded_bytes(count, seed):
    """count pseudo-random bytes, the same on every run."""
    state = seed
    out = bytearray()
    for _ in range(count):
        state = (state * 1664525 + 1013904223) % 2**32
        out.append(state >> 24)
    return bytes(out)


def png_with_resolution(path, width, height, colour_type, rows, depth=8, palette=b"",
                        dots_per_metre=(11811, 5906)):
    """As png(), with a pHYs chunk of 300 x 150 dpi unless told otherwise."""
    png(path, width, height, colour_type, rows, depth, palette, dots_per_metre)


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
    indices = seeded_bytes(23 * 9, 5)
    rows = [indices[23 * i:23 * (i + 1)] for i in range(9)]
    palette = b"".join(bytes([k * 7 % 256, 255 - k, k * 13 % 256]) for k in range(256))
    png_with_resolution(os.path.join(folder, "indices-palette.png"), 23, 9, 3, rows, palette=palette)
    png_with_resolution(os.path.join(folder, "indices-gray.png"), 23, 9, 0, rows)
    # 4 x 4 of 1 bit and of 16-bit gray: modes the engine does not take.
    png_with_resolution(os.path.join(folder, "bilevel.png"), 4, 4, 0, [b"\xa0"] * 4, depth=1)
    png_with_resolution(os.path.join(folder, "gray16.png"), 4, 4, 0, [bytes(range(8))] * 4, depth=16)
    # 64 x 64 of noise cut off in the middle of its pixels.
    whole = os.path.join(folder, "cut.png")
    png_with_resolution(whole, 64, 64, 0, [seeded_bytes(64, 3 + i) for i in range(64)])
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
    image = Image.frombytes("L", (37, 23), seeded_bytes(37 * 23, 11))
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
            file.write(seeded_bytes(5000, 12345))
    header = b"IHDR" + struct.pack(">IIBBBBB", 0x7FFFFFFF, 1, 8, 0, 0, 0, 0)
    with open(os.path.join(folder, "wide.png"), "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + header + struct.pack(">I", zlib.crc32(header)))

# --- End of the damaged formats block. ---


# --- The fixtures of the cases that were once the hostile-input gtests. ---

def noise_gif(library, memmove, width, height, seed):
    """A FreeImage bitmap of 8-bit gray noise, for its GIF writer."""
    page = library.FreeImage_AllocateT(1, width, height, 8, 0, 0, 0)
    memmove(library.FreeImage_GetPalette(page), bytes(v for k in range(256) for v in [k] * 3 + [0]), 1024)
    pixels = seeded_bytes(width * height, seed)
    for y in range(height):
        memmove(library.FreeImage_GetScanLine(page, y), pixels[y * width:(y + 1) * width], width)
    return page


def hostile_fixtures(folder):
    import ctypes
    folder = os.path.join(folder, "hostile")
    os.makedirs(folder, exist_ok=True)
    library, memmove = free_image()
    # A GIF as FreeImage writes it, cut where its decoder is the only one
    # to tell the size: in the signature, the screen, an extension, a
    # sub-block.
    page = noise_gif(library, memmove, 40, 30, 3)
    whole = os.path.join(folder, "whole.gif")
    save_bitmap(library, page, whole)
    library.FreeImage_Unload(page)
    with open(whole, "rb") as file:
        data = file.read()
    os.remove(whole)
    for length in (0, 1, 8, 33, 64):
        with open(os.path.join(folder, "cut-%d.gif" % length), "wb") as file:
            file.write(data[:length])
    # Three 10 x 10 frames: 300 pixels in all.
    for name, result, arguments in [
            ("OpenMultiBitmap", ctypes.c_void_p, [ctypes.c_int, ctypes.c_char_p] + [ctypes.c_int] * 4),
            ("AppendPage", None, [ctypes.c_void_p, ctypes.c_void_p]),
            ("CloseMultiBitmap", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int])]:
        function = getattr(library, "FreeImage_" + name)
        function.restype, function.argtypes = result, arguments
    book = library.FreeImage_OpenMultiBitmap(25, os.path.join(folder, "frames.gif").encode(), 1, 0, 1, 0)  # GIF
    for seed in range(3):
        page = noise_gif(library, memmove, 10, 10, seed)
        library.FreeImage_AppendPage(book, page)
        library.FreeImage_Unload(page)
    library.FreeImage_CloseMultiBitmap(book, 0)

# --- End of the hostile-input block. ---


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/cli/fixtures")
