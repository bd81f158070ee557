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
    # A 192 x 191 PGM cut after one byte of pixels: the decoder reads on,
    # a pixel at a time, and makes up the rest.
    made["cut.pgm"] = b"P5 192 191 255\n\0"
    # An ICO directory of three entries that stops after its count.
    made["cut-directory.ico"] = b"\0\0\1\0\3\0"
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
    made.update(huge_files())
    made.update(hostile_files())
    return made


# --- The files of the cases that were once the hostile-input gtests. ---

def be16(value):
    return struct.pack(">H", value)


def be32(value):
    return struct.pack(">I", value)


def le16(value):
    return struct.pack("<H", value)


def le32(value):
    return struct.pack("<I", value)


def one_strip_tiff(width, height, strip_bytes):
    """An 8-bit gray TIFF of one strip at 4096, past the end of the file."""
    entries = [(256, width), (257, height), (258, 8), (259, 1), (262, 1), (273, 4096), (277, 1), (278, height),
               (279, strip_bytes)]
    ifd = le16(len(entries)) + b"".join(le16(tag) + le16(4) + le32(1) + le32(value) for tag, value in entries)
    return b"II*\0" + le32(8) + ifd + le32(0)


def huge_files():
    """Files of a few hundred bytes whose headers declare images far past
    the pixel limit (hostile/huge/)."""
    made = {}
    bmhd = be16(65535) + be16(65535) + bytes(4) + b"\x08\0\0\0" + bytes(2) + b"\x01\x01" + be16(65535) + \
        be16(65535)

    def iff(body):
        body = b"ILBM" + body + b"BMHD" + be32(20) + bmhd + b"BODY" + be32(0)
        return b"FORM" + be32(len(body)) + body
    # A screen of 1 x 1 and a frame of 65535 x 65535: FreeImage allocates the frame.
    made["frame.gif"] = b"GIF89a" + le16(1) + le16(1) + bytes(3) + b"," + bytes(4) + le16(65535) + le16(65535) + \
        bytes(1) + b"\x08\0;"
    # A 1 x 1 frame first, then one of 60000 x 60000: every frame is checked.
    made["later-frame.gif"] = b"GIF89a" + le16(1) + le16(1) + bytes(3) + b"," + bytes(4) + le16(1) + le16(1) + \
        bytes(1) + b"\x02\x02\x44\x01\0" + b"," + bytes(4) + le16(60000) + le16(60000) + bytes(1) + b"\x08\0;"
    # BMHD after a chunk of odd length and its pad byte.
    made["odd-chunk.iff"] = iff(b"ANNO" + be32(3) + bytes(4))
    # MHDR says 1 x 1; the embedded PNG, which is what is decoded, 40000 x 40000.
    made["embedded.mng"] = b"\x8aMNG\r\n\x1a\n" + be32(28) + b"MHDR" + be32(1) + be32(1) + bytes(24) + be32(13) + \
        b"IHDR" + be32(40000) + be32(40000) + b"\x08\0\0\0\0" + bytes(4)
    # The picture's frame is 37 x 23, its pixel map 60000 x 60000.
    made["pixmap.pict"] = bytes(512) + be16(0) + be16(0) + be16(0) + be16(23) + be16(37) + \
        b"\x00\x11\x02\xff\x0c\x00" + bytes(24) + b"\x00\x98\x80\x50" + be16(0x10000 - 30000) + \
        be16(0x10000 - 30000) + be16(30000) + be16(30000) + bytes(64)
    # BMHD after a chunk far longer than any header.
    made["padded.iff"] = iff(b"ANNO" + be32(70000) + bytes(70000))
    made["strip.tif"] = one_strip_tiff(100000, 100000, 100000)
    made["empty.tif"] = one_strip_tiff(65000, 65000, 0)
    made["huge.pgm"] = b"P5\n60000 60000\n255\n"
    sgi = be16(474) + b"\x00\x01" + be16(2) + be16(65535) + be16(65535) + be16(1)
    made["huge.sgi"] = sgi + bytes(512 - len(sgi))
    made["huge.iff"] = iff(b"")
    made["huge.tga"] = bytes(2) + b"\x0b" + bytes(9) + le16(65535) + le16(65535) + b"\x08\0"
    made["huge.xbm"] = b"#define x_width 60000\n#define x_height 60000\nstatic char x_bits[] = {\n0x00,"
    made["huge.dds"] = b"DDS " + le32(124) + le32(0x100F) + le32(60000) + le32(60000) + le32(180000) + \
        bytes(4 * 13) + le32(32) + le32(0x40) + le32(0) + le32(24) + le32(0xFF0000) + le32(0xFF00) + le32(0xFF) + \
        le32(0) + le32(0x1000) + bytes(16)
    made["huge.pfm"] = b"Pf\n60000 60000\n-1.0\n"
    made["huge.bmp"] = b"BM" + le32(54) + bytes(4) + le32(54) + le32(40) + le32(60000) + le32(60000) + le16(1) + \
        le16(24) + bytes(24)
    made["huge.gif"] = b"GIF89a" + le16(60000) + le16(60000) + bytes(3) + b"," + bytes(4) + le16(60000) + \
        le16(60000) + bytes(1) + b"\x08"
    pcx = b"\x0a\x05\x01\x08" + bytes(4) + le16(59999) + le16(59999) + le16(300) + le16(300) + bytes(49) + \
        b"\x01" + le16(60000) + le16(1)
    made["huge.pcx"] = pcx + bytes(128 - len(pcx))
    made["huge.ras"] = be32(0x59A66A95) + be32(60000) + be32(60000) + be32(8) + be32(0) + be32(1) + be32(0) + \
        be32(0)
    made["huge.jpg"] = b"\xff\xd8\xff\xdb" + be16(67) + bytes(1) + b"\x01" * 64 + b"\xff\xc0" + be16(11) + \
        b"\x08" + be16(60000) + be16(60000) + b"\x01\x01\x11\x00" + b"\xff\xda" + be16(8) + \
        b"\x01\x01\x00\x00\x3f\x00" + b"\xff\xd9"
    # 32 bits each way: the product needs all of 64 bits.
    made["wide.jp2"] = b"\0\0\0\x0cjP  \r\n\x87\n" + be32(8 + 8 + 22) + b"jp2h" + be32(8 + 14) + b"ihdr" + \
        be32(0xFFFFFFFF) + be32(0xFFFFFFFF) + bytes(6)
    # Width times height past 2^64: refused, not wrapped round to 0.
    made["wrapped.xbm"] = b"#define x_width 4294967296\n#define x_height 4294967296\nstatic char x_bits[] = {\n"
    return {"huge/" + name: data for name, data in made.items()}


def sun_raster(width, height, depth, kind, map_type=0, map_length=0):
    """The 32-byte header of a Sun raster."""
    return be32(0x59A66A95) + be32(width) + be32(height) + be32(depth) + be32(0) + be32(kind) + be32(map_type) + \
        be32(map_length)


def pict_pixel_map(width, pixel_size, row_bytes, row, height=3):
    """A version 2 PICT of one packed pixel map (opcode 0x98) of two gray
    entries, every scan line the same PackBits bytes (its length first)."""
    frame = be16(0) + be16(0) + be16(height) + be16(width)
    data = row * height
    data += bytes(len(data) % 2)
    return bytes(512) + be16(0) + frame + b"\x00\x11\x02\xff\x0c\x00" + bytes(24) + be16(0x98) + \
        be16(0x8000 | row_bytes) + frame + bytes(8) + be32(0x480000) + be32(0x480000) + be16(0) + \
        be16(pixel_size) + be16(1) + be16(pixel_size) + bytes(12) + be32(0) + be16(0) + be16(1) + bytes(8) + \
        be16(1) + b"\xff" * 6 + frame + frame + be16(0) + data + be16(0xFF)


def hostile_files():
    """The other hostile files (hostile/): decoders that never end, files
    near their decoders' counters and buffers, sizes only a decoder tells."""
    made = {}
    # A WBMP of one header byte, and a run-length gray TARGA of 1279 x 32512
    # and no data: their decoders read on at the end for ever.
    made["short.wbmp"] = b"\x00\x80"
    made["empty.tga"] = bytes(2) + b"\x0b" + bytes(9) + le16(1279) + le16(32512) + b"\x08\0"
    # Packets that run on from one scan line into the next are the format's
    # own: 4 x 4 gray in runs of 6, 6 and 4.
    made["across.tga"] = bytes(2) + b"\x0b" + bytes(9) + le16(4) + le16(4) + b"\x08\x00\x85\x10\x85\xf0\x83\x10"
    # Sun rasters of 65535 scan lines or columns, within the decoder's
    # counters, run-length coded (type 2) or not (type 1); one of 65536
    # lines; a header the file cuts short.
    runs = b"\x80\xff\x40" * 768
    made["tall-runs.ras"] = sun_raster(2, 65535, 8, 2) + runs
    made["wide-runs.ras"] = sun_raster(65535, 1, 24, 2) + runs
    made["wide-bits.ras"] = sun_raster(65535, 2, 1, 1) + bytes(2 * 8192)
    made["too-tall.ras"] = sun_raster(2, 65536, 8, 1) + bytes(2 * 65536)
    made["cut-header.ras"] = sun_raster(2, 2, 8, 1)[:31]
    # PICT pixel maps as the format makes them, black (index 0) on the left
    # and white (1) on the right: 8 bits a pixel in a scan line padded past
    # the width, or stored unpacked (under 8 bytes); 1 and 2 bits.
    made["padded-line.pct"] = pict_pixel_map(14, 8, 16, b"\x04\xf9\x00\xf9\x01")
    made["unpacked.pct"] = pict_pixel_map(4, 8, 4, b"\x04\x00\x00\x01\x01")
    made["one-bit.pct"] = pict_pixel_map(64, 1, 8, b"\x04\xfd\x00\xfd\xff")
    made["two-bits.pct"] = pict_pixel_map(64, 2, 16, b"\x04\xf9\x00\xf9\x55")
    # A picture of no pixels, which its decoder says.
    made["vector.pct"] = bytes(512) + be16(0) + be16(0) + be16(0) + be16(8) + be16(16) + \
        b"\x00\x11\x02\xff\x0c\x00" + bytes(24) + be16(0xFF)
    # Sun rasters of a type FreeImage cannot read from the header alone,
    # declaring 40000 x 40000 (an unknown type; a colour map of a type that
    # is not one): their decoder allocates what the header says all the
    # same. And one of 20 x 20.
    made["unknown-type.ras"] = sun_raster(40000, 40000, 8, 7) + bytes(700)
    made["bad-map.ras"] = sun_raster(40000, 40000, 8, 1, 1, 768) + bytes(768)
    made["small.ras"] = be32(0x59A66A95) + be32(20) + be32(20) + be32(8) + be32(400) + be32(1) + be32(0) + \
        be32(0) + b"\x40" * 400
    # A 10 x 10 24-bit BMP cut after its header: it decodes to 300 bytes.
    made["cut24.bmp"] = b"BM" + le32(374) + bytes(4) + le32(54) + le32(40) + le32(10) + le32(10) + le16(1) + \
        le16(24) + bytes(24) + bytes(30)
    made["garbage.gif"] = b"\x5a" * 100
    made.update(memory_bombs())
    return {"hostile/" + name: data for name, data in made.items()}


def exr_attribute(name, kind, data):
    return name + b"\0" + kind + b"\0" + le32(len(data)) + data


def memory_bombs():
    """Files of a few hundred bytes whose decoders would allocate
    gigabytes within the default pixel limit, or read on for minutes."""
    made = {}
    # An OpenEXR header of 1 x 846000000, uncompressed: a table of 8 bytes
    # a scan line before any pixel.
    window = struct.pack("<4i", 0, 0, 0, 846000000 - 1)
    exr = b"\x76\x2f\x31\x01" + le32(2) + \
        exr_attribute(b"channels", b"chlist", b"Y\0" + le32(1) + bytes(4) + le32(1) + le32(1) + b"\0") + \
        exr_attribute(b"compression", b"compression", b"\0") + exr_attribute(b"dataWindow", b"box2i", window) + \
        exr_attribute(b"displayWindow", b"box2i", window) + exr_attribute(b"lineOrder", b"lineOrder", b"\0") + \
        exr_attribute(b"pixelAspectRatio", b"float", struct.pack("<f", 1)) + \
        exr_attribute(b"screenWindowCenter", b"v2f", struct.pack("<2f", 0, 0)) + \
        exr_attribute(b"screenWindowWidth", b"float", struct.pack("<f", 1)) + b"\0"
    made["lines.exr"] = exr + bytes(605 - len(exr))
    # An 8-bit DDS of 13 x 80000000 and no pixels: its decoder asks for each
    # scan line in turn.
    pixel_format = le32(32) + le32(0x40) + bytes(4) + le32(8) + le32(0xFF0000) + le32(0xFF00) + le32(0xFF) + le32(0)
    made["tall.dds"] = b"DDS " + le32(124) + le32(0x1007) + le32(80000000) + le32(13) + bytes(56) + \
        pixel_format + le32(0x1000) + bytes(16) + bytes(387)
    # A TIFF of 65535 x 1 pixels of 24577 samples: within the pixel limit,
    # a scan line of 1.6 GB.
    made["samples.tif"] = tiff([(256, 4, 1, 65535), (257, 4, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                                (273, 4, 1, 8), (277, 3, 1, 24577), (278, 4, 1, 1), (279, 4, 1, 100)], bytes(100))
    # An icon of one 16384 x 16384 32-bit image, cut after its header.
    bitmap = le32(40) + le32(16384) + le32(32768) + le16(1) + le16(32) + bytes(24)
    made["big.ico"] = (le16(0) + le16(1) + le16(1) + bytes(4) + le16(1) + le16(32) + le32(len(bitmap)) + le32(22) +
                       bitmap + bytes(97))[:97]
    # The DDS header of 16 x 16 after four bytes that are not its magic
    # number: a file named .dds that is none.
    made["no-magic.dds"] = b"XXXX" + made["tall.dds"][4:12] + le32(16) + le32(16) + made["tall.dds"][20:128]
    made.update(cut_pcx_files())
    return made


def pcx(width, height, planes, bits, line_bytes, data):
    """A run-length PCX (version 5) of that window, planes and bits a
    pixel, line_bytes a plane's scan line, data after the header."""
    return b"\x0a\x05\x01" + bytes([bits]) + le16(0) + le16(0) + le16(width - 1) + le16(height - 1) + \
        le16(72) + le16(72) + bytes(49) + bytes([planes]) + le16(line_bytes) + le16(1) + bytes(58) + data


def cut_pcx_files():
    """PCX files whose decoder makes up what is not there, with no read
    that tells: 40 x 40 of stripes, runs of four bytes."""
    made = {}
    stripes = b"\xc4\x10\xc4\xa0" * 5
    palette = b"\x0c" + bytes(v for k in range(256) for v in (k, k, k))
    # At 8 bits, the palette cut; in 24-bit colour (three planes), the
    # scan lines cut to 30 %.
    made["striped.pcx"] = pcx(40, 40, 1, 8, 40, stripes * 40 + palette)
    made["cut-palette.pcx"] = made["striped.pcx"][:-300]
    made["striped-colour.pcx"] = pcx(40, 40, 3, 8, 40, stripes * 120)
    made["cut-colour.pcx"] = made["striped-colour.pcx"][:128 + 2400 * 3 // 10]
    # 41985 x 12801 in scan lines of 0 bytes: the decoder would make up
    # every pixel.
    made["empty-lines.pcx"] = pcx(41985, 12801, 1, 8, 0, bytes(1129) + palette)
    return made

# --- End of the hostile-input block. ---


def main(folder):
    for name, data in files().items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tests/cli/fixtures/damaged")
