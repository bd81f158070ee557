// PICT: a size FreeImage cannot read without the pixels, and pixel maps
// its decoder writes past its buffers unless they are checked first.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

int64_t signed16(uint64_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// The frame of a JPEG stream from at: markers up to the first SOFn.
bool jpeg_frame_size(input_reader& in, uint64_t at, image_size& size) {
    uint64_t marker = 0;
    if (!in.be16(at, marker) || marker != 0xFFD8) {
        return false;
    }
    at += 2;
    for (uint64_t length = 0;; at += 2 + length) {
        if (!in.be16(at, marker) || (marker & 0xFF00) != 0xFF00) {
            return false;
        }
        const uint64_t kind = marker & 0xFF;
        if (kind == 0xFF) {  // fill byte
            length = static_cast<uint64_t>(-1);
            continue;
        }
        if (!in.be16(at + 2, length) || length < 2) {
            return false;
        }
        if (kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC) {
            return in.be16(at + 5, size.height) && in.be16(at + 7, size.width);
        }
    }
}

// The data lengths of the PICT opcodes below 0xA2 that carry none of
// their own: -1 a word of length first, -2 handled apart.
constexpr int pict_word_length = -1;
constexpr int pict_special = -2;
int pict_opcode_length(uint64_t opcode) {
    static const signed char lengths[0xA2] = {
        0,  -2, 8,  2,  1,  2,  4,  4,  2,  8,  8,  4,  4,  2,  4,  4,   // 0x00
        8,  1,  -2, -2, -2, 2,  2,  0,  0,  0,  6,  6,  0,  6,  0,  6,   // 0x10
        8,  4,  6,  2,  -1, -1, -1, -1, 0,  0,  0,  0,  -1, -1, -1, -1,  // 0x20
        8,  8,  8,  8,  8,  8,  8,  8,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x30
        8,  8,  8,  8,  8,  8,  8,  8,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x40
        8,  8,  8,  8,  8,  8,  8,  8,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x50
        12, 12, 12, 12, 12, 12, 12, 12, 4,  4,  4,  4,  4,  4,  4,  4,   // 0x60
        -2, -2, -2, -2, -2, -2, -2, -2, 0,  0,  0,  0,  0,  0,  0,  0,   // 0x70
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x80
        -2, -2, -1, -1, -1, -1, -1, -1, -2, -2, -2, -1, -1, -1, -1, -1,  // 0x90
        2,  -2,                                                          // 0xA0
    };
    return lengths[opcode];
}

// Past a PICT's 512-byte preamble, the picture's size and frame and the
// version opcode; version is the picture's (1 or 2).
bool skip_pict_preamble(input_reader& in, uint64_t& version, uint64_t& at) {
    at = 512 + 2 + 8;
    uint64_t value = 0;
    while (in.byte(at, value) && value == 0) {
        ++at;
    }
    if (value != 0x11 || !in.byte(at + 1, value)) {
        return false;
    }
    version = value;
    at += 2;
    if (version == 2) {
        if (!in.byte(at, value) || value != 0xFF) {
            return false;
        }
        ++at;
    }
    return true;
}

// The opcode at at, and at moved past it.
bool read_pict_opcode(input_reader& in, uint64_t version, uint64_t& opcode, uint64_t& at) {
    // Version 2 opcodes are words, aligned on even positions.
    opcode = 0;
    if (version == 1 || at % 2 != 0) {
        if (!in.byte(at++, opcode)) {
            return false;
        }
    }
    if (version == 2) {
        if (!in.be16(at, opcode)) {
            return false;
        }
        at += 2;
    }
    return true;
}

// What an opcode's data leaves the walk to do: go on past it, stop at the
// pixels it carries, or stop where it cannot be followed.
enum class pict_step { go_on, pixels, lost };

// The data of an opcode below 0xA2, the original picture opcodes, skipped.
pict_step skip_low_pict_opcode(input_reader& in, uint64_t opcode, uint64_t& at) {
    uint64_t length = 0;
    switch (opcode) {
        case 0x90:
        case 0x91:
        case 0x98:
        case 0x99:
        case 0x9A:
            return pict_step::pixels;
        case 0x01:
            if (!in.be16(at, length)) {
                return pict_step::lost;
            }
            at += length == 0x0A ? 2 + 8 : length;
            return pict_step::go_on;
        case 0x70:
        case 0x71:
        case 0x72:
        case 0x73:
        case 0x74:
        case 0x75:
        case 0x76:
        case 0x77:
            if (!in.be16(at, length) || length < 2) {
                return pict_step::lost;
            }
            at += length;
            return pict_step::go_on;
        case 0xA1:
            if (!in.be16(at + 2, length)) {
                return pict_step::lost;
            }
            at += 4 + length;
            return pict_step::go_on;
        default: {
            const int fixed = pict_opcode_length(opcode);
            if (fixed == pict_special) {
                return pict_step::lost;  // patterns, text: not followed here
            }
            if (fixed == pict_word_length) {
                if (!in.be16(at, length)) {
                    return pict_step::lost;
                }
                at += 2 + length;
            } else {
                at += static_cast<uint64_t>(fixed);
            }
            return pict_step::go_on;
        }
    }
}

// The data of any opcode but the end's, skipped.
pict_step skip_pict_opcode(input_reader& in, uint64_t opcode, uint64_t& at) {
    uint64_t length = 0;
    if (opcode < 0xA2) {
        return skip_low_pict_opcode(in, opcode, at);
    }
    if (opcode == 0xC00) {
        at += 24;
    } else if (opcode == 0x8200) {
        return pict_step::pixels;
    } else if (opcode <= 0xAF) {
        if (!in.be16(at, length)) {
            return pict_step::lost;
        }
        at += 2 + length;
    } else if (opcode <= 0xCF || (opcode >= 0x8000 && opcode <= 0x80FF)) {
        // no data
    } else if (opcode <= 0xFE || opcode >= 8100) {
        // (8100 in decimal, as FreeImage reads it.)
        if (!in.be32(at, length)) {
            return pict_step::lost;
        }
        at += 4 + length;
    } else if (opcode >= 0x100 && opcode <= 0x7FFF) {
        at += (opcode >> 7) & 0xFF;
    } else {
        return pict_step::lost;
    }
    return pict_step::go_on;
}

// A PICT's opcodes after its preamble, up to the first that carries pixels
// (a bit or pixel map, or a QuickTime JPEG): that opcode, and where its
// data starts. False at the end of the picture (the opcode then 0xFF or
// 0xFFFF) or where the opcodes cannot be followed.
bool find_pict_pixels(input_reader& in, uint64_t& opcode, uint64_t& at) {
    uint64_t version = 0;
    if (!skip_pict_preamble(in, version, at)) {
        return false;
    }
    for (;;) {
        const uint64_t start = at;
        if (!read_pict_opcode(in, version, opcode, at)) {
            return false;
        }
        if (opcode == 0xFF || opcode == 0xFFFF) {
            return false;  // the end, and no pixels
        }
        const pict_step step = skip_pict_opcode(in, opcode, at);
        if (step != pict_step::go_on) {
            return step == pict_step::pixels;
        }
        // No way forward (a version neither 1 nor 2), or the end.
        if (at == start || !in.has(at, 1)) {
            return false;
        }
    }
}

// The bounds of the picture's first bit or pixel map, or of its QuickTime
// JPEG's frame.
bool pict_size(input_source& source, image_size& size) {
    input_reader in(source);
    uint64_t opcode = 0, at = 0, value = 0, length = 0;
    if (!find_pict_pixels(in, opcode, at)) {
        return false;
    }
    if (opcode == 0x8200) {
        // QuickTime JPEG: the JPEG stream lies within the opcode's data.
        if (!in.be32(at, length)) {
            return false;
        }
        for (uint64_t k = 0; k < length && in.has(at + 4 + k, 2); ++k) {
            if (in.be16(at + 4 + k, value) && value == 0xFFD8) {
                return jpeg_frame_size(in, at + 4 + k, size);
            }
        }
        return false;
    }
    // The bounds of the bit or pixel map, after rowBytes (and a fake
    // length before it for direct bits), are what FreeImage allocates.
    uint64_t top = 0, left = 0, bottom = 0, right = 0;
    const uint64_t where = at + (opcode == 0x9A ? 6 : 2);
    if (!in.be16(where, top) || !in.be16(where + 2, left) || !in.be16(where + 4, bottom) ||
        !in.be16(where + 6, right)) {
        return false;
    }
    const int64_t width = signed16(right) - signed16(left);
    const int64_t height = signed16(bottom) - signed16(top);
    if (width <= 0 || height <= 0) {
        return false;
    }
    size = {static_cast<uint64_t>(width), static_cast<uint64_t>(height)};
    return true;
}

// The header of a bit or pixel map as FreeImage reads it.
struct pict_map_header {
    bool direct = false;  // direct bits (opcode 0x9A)
    uint64_t row_bytes = 0;
    uint64_t top = 0, left = 0, bottom = 0, right = 0;
    uint64_t pack_type = 0, pixel_size = 1;
};

// The header of the bit or pixel map whose opcode's data starts at at,
// and at moved past it and its colour table.
bool read_pict_map_header(input_reader& in, uint64_t opcode, uint64_t& at, pict_map_header& map) {
    map.direct = opcode == 0x9A;
    if (map.direct) {
        at += 4;  // the fake length of direct bits
    }
    // rowBytes, its high bit set for a pixel map, then the bounds; a pixel
    // map then has its version, packing, resolution, pixel type and size,
    // components, and (but for direct bits) a colour table after it.
    if (!in.be16(at, map.row_bytes) || !in.be16(at + 2, map.top) || !in.be16(at + 4, map.left) ||
        !in.be16(at + 6, map.bottom) || !in.be16(at + 8, map.right)) {
        return false;
    }
    const bool pixel_map = (map.row_bytes & 0x8000) != 0;
    map.row_bytes &= 0x7FFF;
    at += 10;
    if (pixel_map) {
        if (!in.be16(at + 2, map.pack_type) || !in.be16(at + 18, map.pixel_size)) {
            return false;
        }
        at += 36;
    }
    if (pixel_map && !map.direct) {
        // The stack array FreeImage reads the table into has 256 entries.
        uint64_t last = 0;
        if (!in.be16(at + 6, last) || last > 255) {
            return false;
        }
        at += 8 + 8 * (last + 1);
    }
    return true;
}

int64_t pict_map_height(const pict_map_header& map) {
    return signed16(map.bottom) - signed16(map.top);
}

// Whether FreeImage decodes such a map within its buffers: indexed pixels
// of 1, 2 or 8 bits (which it unpacks a byte a pixel into lines padded to
// 4 bytes), packed but at 8 bits, and direct pixels of 16 or 32 bits
// (which it unpacks into lines of the width), each scan line's pixels
// within its line.
bool pict_map_within_lines(const pict_map_header& map) {
    const int64_t width = signed16(map.right) - signed16(map.left);
    const int64_t height = pict_map_height(map);
    const bool packed = map.row_bytes >= 8;
    const uint64_t pixel_size = map.pixel_size;
    const bool indexed =
        !map.direct && (pixel_size == 1 || pixel_size == 2 || pixel_size == 8) && (packed || pixel_size == 8);
    if (width <= 0 || height <= 0 || !(indexed || pixel_size == 32 || (map.direct && pixel_size == 16))) {
        return false;
    }
    const uint64_t line_pixels =
        indexed ? (static_cast<uint64_t>(width) + 3) / 4 * 4 : static_cast<uint64_t>(width);
    return map.row_bytes * 8 / pixel_size <= line_pixels;
}

// Packed scan lines from at: each a length (a word past 250 bytes a line)
// and PackBits packets of pixels (two bytes each at 16 bits, a byte
// otherwise), none of which may run past rowBytes. The decoder reads
// packets while their lengths stay within the line's length.
bool pict_packets_fit(input_reader& in, const pict_map_header& map, uint64_t at) {
    const uint64_t unit = map.pixel_size == 16 ? 2 : 1;
    const uint64_t length_bytes = map.row_bytes > 250 ? 2 : 1;
    const int64_t height = pict_map_height(map);
    for (int64_t line = 0; line < height; ++line) {
        uint64_t length = 0;
        if (!(length_bytes == 2 ? in.be16(at, length) : in.byte(at, length))) {
            return false;
        }
        at += length_bytes;
        uint64_t made = 0;
        for (uint64_t k = 0, flag = 0; k < length;) {
            if (!in.byte(at + k, flag)) {
                return false;
            }
            if (flag == 0x80) {
                k += 1;
            } else if ((flag & 0x80) != 0) {
                made += (257 - flag) * unit;
                k += 1 + unit;
            } else {
                made += (flag + 1) * unit;
                k += 1 + (flag + 1) * unit;
            }
            if (made > map.row_bytes || !in.has(at, k)) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

// Whether a PICT's first bit or pixel map is one FreeImage decodes within
// its buffers: indexed pixels of 1, 2 or 8 bits (packed but at 8) or
// direct pixels of 16 or 32 bits, a colour table of at most 256 entries,
// scan lines whose rowBytes unpack within the decoder's lines and whose
// PackBits packets stay within rowBytes; or a QuickTime JPEG. Its decoder
// writes the others past its buffers, and a file whose opcodes or pixels
// cannot be followed so is refused too.
bool pict_pixels_fit(input_source& source) {
    input_reader in(source);
    uint64_t opcode = 0, at = 0;
    if (!find_pict_pixels(in, opcode, at)) {
        // Only the end of the picture, and no pixels to write, is left to
        // the decoder, which says so.
        return opcode == 0xFF || opcode == 0xFFFF;
    }
    if (opcode == 0x8200) {
        return true;  // JPEG: the JPEG decoder's
    }
    pict_map_header map;
    if (!read_pict_map_header(in, opcode, at, map) || !pict_map_within_lines(map)) {
        return false;
    }
    // The source and destination rectangles and the transfer mode, and a
    // mask region (its length first) for the opcodes that carry one.
    at += 18;
    if (opcode == 0x91 || opcode == 0x99) {
        uint64_t length = 0;
        if (!in.be16(at, length) || length < 2) {
            return false;
        }
        at += length;
    }
    if (map.row_bytes < 8) {
        // Under 8 bytes a scan line is stored unpacked, and read whole into
        // the decoder's line.
        return in.has(at, map.row_bytes * static_cast<uint64_t>(pict_map_height(map)));
    }
    if (map.pixel_size == 32 && (map.pack_type == 1 || map.pack_type == 2)) {
        return true;  // stored whole: no packets to follow
    }
    return pict_packets_fit(in, map, at);
}

}  // namespace

extern const format_traits pict_format = {
    .format = FIF_PICT,
    .read_size = pict_size,
    .fits_decoder = pict_pixels_fit,
};
