#!/usr/bin/env bash
# Writes the real files of tests/headers/ with ImageMagick (and the IFF one,
# which ImageMagick does not write, byte by byte): a 37 x 23 page in each
# format whose size entrosplit reads from the header itself.
set -euo pipefail
cd "$(dirname "$0")/../tests/headers"
convert -size 37x23 gradient:white-black -colorspace Gray page.png
for format in gif sgi dds wbmp xbm j2k jp2 pict mng; do
    convert page.png "$format:page.$format"
done
# ILBM: FORM, BMHD (37 x 23, 8 planes), CMAP, BODY of 23 uncompressed rows.
python3 - <<'PY'
import struct
width, height, planes = 37, 23, 8
row_bytes = ((width + 15) // 16) * 2
bmhd = struct.pack(">HHhhBBBxHBBhh", width, height, 0, 0, planes, 0, 0, 0, 1, 1, width, height)
cmap = bytes(v for k in range(256) for v in (k, k, k))
body = bytes(row_bytes * planes * height)
chunks = b"BMHD" + struct.pack(">I", len(bmhd)) + bmhd + b"CMAP" + struct.pack(">I", len(cmap)) + cmap + \
    b"BODY" + struct.pack(">I", len(body)) + body
with open("page.iff", "wb") as out:
    out.write(b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"ILBM" + chunks)
PY
rm page.png
