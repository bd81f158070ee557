#!/usr/bin/env python3
"""Prints one field of one page of a TIFF: tiff_tag.py FILE TAG [PAGE].
Numbers as decimals, one a line; text and bytes as they are (text without
its closing NUL). Prints nothing when the page has no such field; exits 1
when there is no such page."""
import struct
import sys

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}


def main(path, tag, page):
    data = open(path, "rb").read()
    order = "<" if data[:2] == b"II" else ">"
    offset = struct.unpack_from(order + "I", data, 4)[0]
    for _ in range(page):
        if offset == 0:
            sys.exit(1)
        count = struct.unpack_from(order + "H", data, offset)[0]
        offset = struct.unpack_from(order + "I", data, offset + 2 + 12 * count)[0]
    if offset == 0:
        sys.exit(1)
    for k in range(struct.unpack_from(order + "H", data, offset)[0]):
        entry = offset + 2 + 12 * k
        field, kind, count = struct.unpack_from(order + "HHI", data, entry)
        if field != tag:
            continue
        size = SIZES[kind] * count
        at = entry + 8 if size <= 4 else struct.unpack_from(order + "I", data, entry + 8)[0]
        value = data[at:at + size]
        if kind == 3:
            print("\n".join(str(v) for v in struct.unpack_from(order + "H" * count, value)))
        elif kind == 4:
            print("\n".join(str(v) for v in struct.unpack_from(order + "I" * count, value)))
        else:
            sys.stdout.buffer.write(value.rstrip(b"\0") if kind == 2 else value)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 0)
