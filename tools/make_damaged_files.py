#!/usr/bin/env python3
"""Writes the damaged and hostile files the command-line cases use
(tests/cli/fixtures/damaged): each a few bytes, made by hand."""
import os
import struct
import sys
import zlib


def png_chunk(kind, data, crc=None):
    """A PNG chunk; crc: the CRC to write instead of the right one."""
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) if crc is None else crc)


def tiff(entries, data=b""):
    """A little-endian TIFF of one directory: (tag, type, count, value)
    entries, value an offset for counts that do not fit; data follows the
    8-byte header, the directory comes after it."""
    out = bytearray(b"II*\0\0\0\0\0" + data)
    struct.pack_into("<I", out, 4, len(out))
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        out += struct.pack("<HHII", tag, kind, count, value) if kind == 4 or count > 2 else \
            struct.pack("<HHIHH", tag, kind, count, value, 0)
    return bytes(out + struct.pack("<I", 0))


def targa(width, height, data, image_type=11, id_length=0, map_type=0, map_length=0, map_bits=0):
    """A TARGA file of 8 bits a pixel, type 11 (run-length gray) unless told."""
    return struct.pack("<BBBHHBHHHHBB", id_length, map_type, image_type, 0, map_length, map_bits, 0, 0, width,
                       height, 8, 0) + data


def psd_gray(width, height, rows):
    """A one-channel 8-bit gray PSD of run-length coded scan lines, rows
    their coded bytes."""
    header = b"8BPS" + struct.pack(">H6sHIIHH", 1, bytes(6), 1, height, width, 8, 1)
    sections = struct.pack(">III", 0, 0, 0)  # no colour map, resources or layers
    counts = b"".join(struct.pack(">H", len(row)) for row in rows)
    return header + sections + struct.pack(">H", 1) + counts + b"".join(rows)


def pict(width, height, rows, row_bytes=None, pixel_size=8, colours=2, direct=False, pack_type=0):
    """A version 2 PICT of one packed pixel map (opcode 0x98, or 0x9A for
    direct bits): width x height, pixel_size bits a pixel (direct from 16
    on), row_bytes a scan line (width unless told), a gray colour table of
    colours entries but for direct bits, rows each scan line's PackBits
    bytes, its length before it; pack_type as the pixel map says."""
    row_bytes = width if row_bytes is None else row_bytes
    frame = struct.pack(">4h", 0, 0, height, width)
    header = bytes(512) + struct.pack(">H", 0) + frame + struct.pack(">HHH", 0x0011, 0x02FF, 0x0C00) + \
        struct.pack(">hhIIhhhhI", -2, 0, 0x480000, 0x480000, 0, 0, height, width, 0)
    pixel_type, components, component_bits = (16, 3, 5 if pixel_size == 16 else 8) if pixel_size >= 16 else \
        (0, 1, pixel_size)
    pixel_map = struct.pack(">H", 0x8000 | row_bytes) + frame + \
        struct.pack(">hhIII", 0, pack_type, 0, 0x480000, 0x480000) + \
        struct.pack(">hhhhIII", pixel_type, pixel_size, components, component_bits, 0, 0, 0)
    if direct:
        opcode = struct.pack(">HI", 0x009A, 0xFF)
        table = b""
    else:
        opcode = struct.pack(">H", 0x0098)
        table = struct.pack(">IHH", 0, 0, colours - 1) + \
            b"".join(struct.pack(">4H", k, k * 257 % 65536, k * 257 % 65536, k * 257 % 65536) for k in range(colours))
    length = ">B" if row_bytes <= 250 else ">H"
    data = b"".join(struct.pack(length, len(row)) + row for row in rows)
    data += b"\0" * (len(data) % 2)
    return header + opcode + pixel_map + table + frame + frame + struct.pack(">h", 0) + data + \
        struct.pack(">H", 0x00FF)


def files():
    """Name and bytes of every file."""
    made = {}
    # An 8 x 8 gray PNG whose IHDR carries a wrong CRC.
    header = struct.pack(">IIBBBBB", 8, 8, 8, 0, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\0" + bytes(8) for _ in range(8)), 9)
    made["bad-crc.png"] = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header, 0) + png_chunk(b"IDAT", pixels) + \
        png_chunk(b"IEND", b"")
    # A JPEG whose frame is 0 pixels wide.
    made["zero-width.jpg"] = b"\xff\xd8\xff\xc0\x00\x0b\x08\x00\x10\x00\x00\x01\x01\x11\x00\xff\xd9"
    # A BMP of 7 bits per pixel.
    made["seven-bits.bmp"] = b"BM" + struct.pack("<IHHI", 70, 0, 0, 54) + \
        struct.pack("<IiiHHIIiiII", 40, 4, 4, 1, 7, 0, 0, 0, 0, 0, 0) + bytes(16)
    # A 2 x 2 RGB TIFF of 64 bits per sample.
    samples = bytes(2 * 2 * 3 * 8)
    bits_offset = 8 + len(samples)
    made["rgb64.tif"] = tiff([(256, 3, 1, 2), (257, 3, 1, 2), (258, 3, 3, bits_offset), (259, 3, 1, 1),
                              (262, 3, 1, 2), (273, 4, 1, 8), (277, 3, 1, 3), (278, 3, 1, 2),
                              (279, 4, 1, len(samples))], samples + struct.pack("<HHH", 64, 64, 64) + b"\0\0")
    # Multi-page formats with no page: a GIF of a logical screen and no
    # frame, a TIFF header with no directory.
    made["no-frame.gif"] = b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0, 0, 0) + b";"
    made["no-directory.tif"] = b"II*\0" + bytes(8)
    # A 384 x 191 PGM cut after one byte of pixels: the decoder reads on,
    # a pixel at a time, and makes up the rest.
    made["cut.pgm"] = b"P5 384 191 255\n\0"
    # An ICO directory of three entries that stops after its count.
    made["cut-directory.ico"] = b"\0\0\1\0\3\0"
    # A 32768 x 16384 PGM of two bytes: its decoder reads on for seconds,
    # longer than a limit of processor time set from outside allows.
    made["slow.pgm"] = b"P5 32768 16384 255\n\0\0"
    # Run-length TARGA files that make FreeImage's decoder write past the
    # image's buffer, or read an identifier or colour map the file does not
    # hold: a run of 128 pixels and raw pixels past the end of a 4 x 4
    # image, a raw packet the file cuts short, an identifier of 255 bytes
    # in an 18-byte file, a colour map past the end.
    made["run-past-image.tga"] = targa(4, 4, b"\x85\x10\xff\x20")
    made["raw-past-image.tga"] = targa(4, 4, b"\x7f" + bytes(range(128)))
    made["cut-packet.tga"] = targa(23, 17, b"\x2f" + bytes(20))
    made["cut-identifier.tga"] = targa(4, 4, b"", id_length=255)
    made["cut-colour-map.tga"] = targa(4, 4, b"\x8f\x00", image_type=9, map_type=1, map_length=256, map_bits=24)
    # A 23 x 17 gray PSD whose run-length scan lines each code one pixel:
    # FreeImage leaves the rest of each line as the allocator gave it.
    made["short-lines.psd"] = psd_gray(23, 17, [bytes([0, k * 13]) for k in range(17)])
    # The same PSD with its ninth scan line coded as three runs of 126
    # bytes: FreeImage's decoder writes them past its buffer.
    made["long-line.psd"] = psd_gray(23, 17, [bytes([234, 50])] * 8 + [b"\x83\x3c" * 3] + [bytes([234, 50])] * 8)
    # Files whose decoders ask for a whole block of pixels in one read and
    # get part of it: an ICO of a 16 x 64 8-bit image and a 64 x 64 Sun
    # raster, each with 50 bytes of pixels.
    bitmap = struct.pack("<IiiHHIIiiII", 40, 16, 128, 1, 8, 0, 0, 0, 0, 256, 0) + bytes(1024) + bytes(range(50))
    made["cut-pixels.ico"] = struct.pack("<HHHBBBBHHII", 0, 1, 1, 16, 64, 0, 0, 1, 8, len(bitmap), 22) + bitmap
    made["cut-pixels.ras"] = struct.pack(">8I", 0x59A66A95, 64, 64, 8, 4096, 1, 0, 0) + bytes(range(50))
    # A 20 x 30 run-length Sun raster of 600 bytes in runs of 256, 256 and
    # 88, the value of the last run cut off: the decoder meets the end with
    # one read and repeats the byte it read before.
    made["last-run-cut.ras"] = struct.pack(">8I", 0x59A66A95, 20, 30, 8, 8, 2, 0, 0) + \
        b"\x80\xff\x40\x80\xff\x60\x80\x57"
    # Sun rasters beyond the 16-bit counters of FreeImage's decoder, which
    # then writes past the image's buffer: 2 x 65536 at 8 bits and
    # 65536 x 1 at 24 bits, both in runs of 256 bytes.
    made["tall.ras"] = struct.pack(">8I", 0x59A66A95, 2, 65536, 8, 1536, 2, 0, 0) + b"\x80\xff\x40" * 512
    made["wide.ras"] = struct.pack(">8I", 0x59A66A95, 65536, 1, 24, 2304, 2, 0, 0) + b"\x80\xff\x40" * 768
    # A 4000 x 3000 PCX of 200 bytes of runs, far fewer than its scan lines
    # need at the format's best compression, and its palette.
    pcx = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, 3999, 2999, 72, 72) + bytes(49) + b"\1" + \
        struct.pack("<HH", 4000, 1) + bytes(58)
    made["too-small.pcx"] = pcx + b"\xff\x80" * 100 + b"\x0c" + bytes(768)
    # PICT pixel maps that FreeImage's decoder writes past its buffers: a
    # 16 x 8 map of 8 bits a pixel whose scan lines hold a run or raw
    # bytes past their 16 bytes, or whose colour table has 300 entries; a
    # scan line of 40 bytes into a line of 16; a 4-bit, a 16-bit and a
    # 1-bit map of scan lines that unpack to the line's width or more; and
    # one the file cuts short in its scan lines.
    made["run-past-line.pct"] = pict(16, 8, [b"\x81\x01"] * 8)
    made["raw-past-line.pct"] = pict(16, 8, [b"\x10" + bytes(17)] * 8)
    made["big-colour-table.pct"] = pict(16, 8, [b"\xf1\x01"] * 8, colours=300)
    made["long-row-bytes.pct"] = pict(16, 8, [b"\xd9\x01"] * 8, row_bytes=40)
    made["four-bits.pct"] = pict(16, 8, [b"\xf9\x12"] * 8, row_bytes=8, pixel_size=4)
    made["sixteen-bits.pct"] = pict(16, 8, [b"\xf3\x01\x02"] * 8, row_bytes=32, pixel_size=16)
    made["one-bit-wide.pct"] = pict(200, 8, [b"\xe7\xff"] * 8, row_bytes=26, pixel_size=1)
    made["cut-lines.pct"] = pict(16, 8, [b"\xf1\x01"] * 3)[:-2]
    return made


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, data in files().items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/cli/fixtures/damaged")
