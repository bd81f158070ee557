#include "input/declared_size.h"

#include "common/library_messages.h"

#include <entrosplit/freeimage.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using entrosplit::bitmap_handle;

namespace {

// Bounds-checked reads of the input through its callbacks, a window of it
// at a time: each fails rather than ask for a byte past the end.
class input_reader {
  public:
    explicit input_reader(input_source& source) : source_(source) {}
    ~input_reader() { rewind_input(source_); }
    input_reader(const input_reader&) = delete;
    input_reader& operator=(const input_reader&) = delete;

    uint64_t size() const { return source_.size; }
    bool has(uint64_t at, uint64_t length) const { return at <= size() && length <= size() - at; }

    // length bytes from at, valid until the next call; null past the end.
    const uint8_t* bytes(uint64_t at, size_t length) {
        if (!has(at, length) || length > window_bytes) {
            return nullptr;
        }
        if (at < start_ || at + length > start_ + window_.size()) {
            const auto wanted = static_cast<unsigned>(std::min<uint64_t>(window_bytes, size() - at));
            window_.resize(wanted);
            if (source_.io.seek_proc(handle_of(source_), static_cast<long>(at), SEEK_SET) != 0 ||
                source_.io.read_proc(window_.data(), 1, wanted, handle_of(source_)) != wanted) {
                window_.clear();
                return nullptr;
            }
            start_ = at;
        }
        return window_.data() + (at - start_);
    }
    bool matches(uint64_t at, const char* text) {
        const size_t length = std::strlen(text);
        const uint8_t* b = bytes(at, length);
        return b && std::memcmp(b, text, length) == 0;
    }
    bool byte(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 1);
        return b && (value = b[0], true);
    }
    bool be16(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 2);
        return b && (value = uint64_t{b[0]} << 8 | b[1], true);
    }
    bool le16(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 2);
        return b && (value = uint64_t{b[1]} << 8 | b[0], true);
    }
    bool be32(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 4);
        return b && (value = uint64_t{b[0]} << 24 | uint64_t{b[1]} << 16 | uint64_t{b[2]} << 8 | b[3], true);
    }
    bool le32(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 4);
        return b && (value = uint64_t{b[3]} << 24 | uint64_t{b[2]} << 16 | uint64_t{b[1]} << 8 | b[0], true);
    }

  private:
    static constexpr size_t window_bytes = 64 * 1024;
    input_source& source_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
};

int64_t signed16(uint64_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// GIF sub-blocks from at: a length byte, that many bytes, until a length
// of 0. Leaves at after the terminator.
bool skip_sub_blocks(input_reader& in, uint64_t& at) {
    for (uint64_t length = 0;; at += length) {
        if (!in.byte(at++, length)) {
            return false;
        }
        if (length == 0) {
            return true;
        }
    }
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

}  // namespace

bool gif_size(input_source& source, image_size& size) {
    uint64_t total = 0;
    return gif_frames(source, size, total);
}

namespace {

// Every frame of a GIF: the largest, the sum of their pixels and, where
// spans is given, where each frame's blocks lie.
bool walk_gif(input_source& source, image_size& size, uint64_t& total, gif_spans* spans) {
    input_reader in(source);
    total = 0;
    uint64_t flags = 0;
    if (!(in.matches(0, "GIF87a") || in.matches(0, "GIF89a")) || !in.byte(10, flags)) {
        return false;
    }
    // FreeImage allocates each frame at its own size, not the logical
    // screen's: the largest frame is the size to check.
    uint64_t at = 13 + ((flags & 0x80) != 0 ? 3 * (uint64_t{2} << (flags & 7)) : 0);
    bool any = false;
    size = {};
    if (spans) {
        spans->header_length = at;
        spans->frames.clear();
    }
    for (uint64_t block = 0, frame_start = at; in.byte(at, block) && block != 0x3B;) {
        if (block == 0x21) {
            at += 2;
            if (!skip_sub_blocks(in, at)) {
                break;
            }
        } else if (block == 0x2C) {
            image_size frame;
            if (!in.le16(at + 5, frame.width) || !in.le16(at + 7, frame.height) || !in.byte(at + 9, flags)) {
                break;
            }
            if (!any || frame.width * frame.height > size.width * size.height) {
                size = frame;
            }
            total += frame.width * frame.height;
            any = true;
            at += 10 + ((flags & 0x80) != 0 ? 3 * (uint64_t{2} << (flags & 7)) : 0) + 1;
            if (!skip_sub_blocks(in, at)) {
                break;
            }
            if (spans) {
                spans->frames.emplace_back(frame_start, at - frame_start);
            }
            frame_start = at;
        } else {
            break;
        }
    }
    return any;
}

}  // namespace

bool gif_frames(input_source& source, image_size& size, uint64_t& total) {
    return walk_gif(source, size, total, nullptr);
}

bool gif_frame_spans(input_source& source, gif_spans& spans) {
    image_size size;
    uint64_t total = 0;
    return walk_gif(source, size, total, &spans);
}

bool sgi_size(input_source& source, image_size& size) {
    input_reader in(source);
    uint64_t magic = 0;
    return in.be16(0, magic) && magic == 474 && in.be16(6, size.width) && in.be16(8, size.height);
}

bool dds_size(input_source& source, image_size& size) {
    input_reader in(source);
    return in.matches(0, "DDS ") && in.le32(12, size.height) && in.le32(16, size.width);
}

bool iff_size(input_source& source, image_size& size) {
    input_reader in(source);
    if (!in.matches(0, "FORM") || !(in.matches(8, "ILBM") || in.matches(8, "PBM "))) {
        return false;
    }
    // Chunks follow the form type: four letters, a big-endian length, the
    // data padded to an even length. BMHD starts with width and height,
    // wherever it is.
    for (uint64_t at = 12, length = 0; in.be32(at + 4, length); at += 8 + length + (length & 1)) {
        if (in.matches(at, "BMHD")) {
            return in.be16(at + 8, size.width) && in.be16(at + 10, size.height);
        }
    }
    return false;
}

bool wbmp_size(input_source& source, image_size& size) {
    input_reader in(source);
    // Type 0, a header byte, then width and height as multi-byte integers:
    // seven bits a byte, the high bit set on every byte but the last.
    uint64_t type = 0, fixed_header = 0;
    if (!in.byte(0, type) || type != 0 || !in.byte(1, fixed_header) || (fixed_header & 0x9F) != 0) {
        return false;
    }
    uint64_t at = 2;
    const auto read_number = [&](uint64_t& value) {
        value = 0;
        for (int k = 0; k < 5; ++k) {
            uint64_t byte = 0;
            if (!in.byte(at++, byte)) {
                return false;
            }
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return false;
    };
    return read_number(size.width) && read_number(size.height);
}

bool xbm_size(input_source& source, image_size& size) {
    // "#define NAME_width W" and "#define NAME_height H", before the data's
    // opening brace.
    std::string text;
    {
        input_reader in(source);
        constexpr size_t piece = 4096;
        for (uint64_t at = 0; at < in.size(); at += piece) {
            const size_t length = static_cast<size_t>(std::min<uint64_t>(piece, in.size() - at));
            const uint8_t* b = in.bytes(at, length);
            if (!b) {
                return false;
            }
            text.append(reinterpret_cast<const char*>(b), length);
            if (std::memchr(b, '{', length)) {
                break;
            }
        }
    }
    const auto number_after = [&](const char* suffix, uint64_t& value) {
        for (size_t at = text.find("#define"); at != std::string::npos; at = text.find("#define", at + 1)) {
            const size_t line_end = text.find('\n', at);
            const std::string line =
                text.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at);
            const size_t name = line.find(suffix);
            if (name == std::string::npos) {
                continue;
            }
            size_t digit = line.find_first_of("0123456789", name + std::strlen(suffix));
            if (digit == std::string::npos ||
                line.find_first_not_of(" \t", name + std::strlen(suffix)) != digit) {
                continue;
            }
            value = 0;
            for (; digit < line.size() && line[digit] >= '0' && line[digit] <= '9' &&
                   value < (uint64_t{1} << 40);
                 ++digit) {
                value = value * 10 + static_cast<uint64_t>(line[digit] - '0');
            }
            // A number cut short by the end of the file is no size.
            if (line_end == std::string::npos && digit == line.size()) {
                return false;
            }
            return true;
        }
        return false;
    };
    return number_after("_width", size.width) && number_after("_height", size.height);
}

bool j2k_size(input_source& source, image_size& size) {
    // SOC, then SIZ: length, capabilities, the reference grid's size and
    // the image's offset in it.
    input_reader in(source);
    uint64_t soc = 0, siz = 0, grid_width = 0, grid_height = 0, left = 0, top = 0;
    if (!in.be16(0, soc) || soc != 0xFF4F || !in.be16(2, siz) || siz != 0xFF51 || !in.be32(8, grid_width) ||
        !in.be32(12, grid_height) || !in.be32(16, left) || !in.be32(20, top) || left > grid_width ||
        top > grid_height) {
        return false;
    }
    size.width = grid_width - left;
    size.height = grid_height - top;
    return true;
}

bool jp2_size(input_source& source, image_size& size) {
    // Boxes: a big-endian length (1: a 64-bit one follows the type; 0: to
    // the end of the file) and four letters; the header box jp2h holds
    // ihdr, which starts with height and width.
    input_reader in(source);
    if (!in.matches(4, "jP  ")) {
        return false;
    }
    for (uint64_t at = 0; in.has(at, 8);) {
        uint64_t length = 0, header = 8;
        in.be32(at, length);
        if (in.matches(at + 4, "jp2h")) {
            at += 8;
            continue;
        }
        if (in.matches(at + 4, "ihdr")) {
            return in.be32(at + 8, size.height) && in.be32(at + 12, size.width);
        }
        if (length == 1) {
            uint64_t high = 0, low = 0;
            if (!in.be32(at + 8, high) || !in.be32(at + 12, low)) {
                return false;
            }
            length = high << 32 | low;
            header = 16;
        }
        if (length < header || !in.has(at, length)) {
            return false;
        }
        at += length;
    }
    return false;
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

bool mng_size(input_source& source, image_size& size) {
    // Chunks after the signature: length, type, data, CRC. FreeImage
    // decodes the first embedded PNG (IHDR) or JNG (JHDR) image, whatever
    // MHDR says.
    input_reader in(source);
    if (!in.matches(0, "\x8aMNG\r\n\x1a\n")) {
        return false;
    }
    for (uint64_t at = 8, length = 0; in.be32(at, length); at += 12 + length) {
        if (in.matches(at + 4, "IHDR") || in.matches(at + 4, "JHDR")) {
            return in.be32(at + 8, size.width) && in.be32(at + 12, size.height);
        }
        if (in.matches(at + 4, "MEND")) {
            return false;
        }
    }
    return false;
}

bool ico_directory_fits(input_source& source) {
    // Reserved 0, type 1, a count, then 16 bytes an entry, the last word
    // of which says where the image starts.
    input_reader in(source);
    uint64_t reserved = 0, type = 0, count = 0;
    if (!in.le16(0, reserved) || reserved != 0 || !in.le16(2, type) || type != 1 || !in.le16(4, count) ||
        count == 0 || !in.has(6, 16 * count)) {
        return false;
    }
    // Enough of each image for its header, BMP or PNG, to start.
    for (uint64_t k = 0; k < count; ++k) {
        uint64_t offset = 0;
        if (!in.le32(6 + 16 * k + 12, offset) || !in.has(offset, 8)) {
            return false;
        }
    }
    return true;
}

bool targa_runs_fit(input_source& source) {
    // An 18-byte header: the identifier's length, the colour map's type,
    // the image type (9, 10, 11: run-length coded), the map's first entry,
    // length and entry bits, the origin, width, height and bits a pixel.
    input_reader in(source);
    uint64_t id_length = 0, map_type = 0, image_type = 0, map_length = 0, entry_bits = 0, width = 0,
             height = 0, pixel_bits = 0;
    if (!in.byte(0, id_length) || !in.byte(1, map_type) || !in.byte(2, image_type) ||
        !in.le16(5, map_length) || !in.byte(7, entry_bits) || !in.le16(12, width) || !in.le16(14, height) ||
        !in.byte(16, pixel_bits)) {
        return true;
    }
    const uint64_t at_pixels = 18 + id_length + (map_type == 1 ? map_length * ((entry_bits + 7) / 8) : 0);
    // The decoder reads the identifier and the map whole, whatever it gets.
    if (!in.has(0, at_pixels)) {
        return false;
    }
    if (image_type < 9 || image_type > 11) {
        return true;
    }
    const uint64_t pixel_bytes = (pixel_bits + 7) / 8;
    const uint64_t pixels = width * height;
    uint64_t at = at_pixels;
    // A packet: a byte whose high bit says a run (one pixel repeated) or
    // raw pixels, and whose low seven bits the count less one.
    for (uint64_t done = 0, packet = 0; done < pixels;
         at += 1 + pixel_bytes * ((packet & 0x80) != 0 ? 1 : (packet & 0x7F) + 1)) {
        if (!in.byte(at, packet)) {
            return false;
        }
        done += (packet & 0x7F) + 1;
        if (done > pixels) {
            return false;
        }
    }
    return in.has(0, at);
}

bool ras_size(input_source& source, image_size& size) {
    input_reader in(source);
    uint64_t magic = 0;
    return in.be32(0, magic) && magic == 0x59A66A95 && in.be32(4, size.width) && in.be32(8, size.height);
}

bool dds_has_magic(input_source& source) {
    input_reader in(source);
    return in.matches(0, "DDS ");
}

bool ras_lines_fit(input_source& source) {
    // A 32-byte header: the magic number, width, height, depth, length,
    // type and the colour map's type and length, each 32 bits.
    input_reader in(source);
    uint64_t width = 0, height = 0;
    if (!in.be32(4, width) || !in.be32(8, height) || !in.has(0, 32)) {
        return false;
    }
    return width <= 0xFFFF && height <= 0xFFFF;
}

size_found declared_size(input_source& source, FREE_IMAGE_FORMAT format, image_size& size) {
    if (format == FIF_ICO && !ico_directory_fits(source)) {
        return size_found::damaged;
    }
    if (FreeImage_FIFSupportsNoPixels(format)) {
        rewind_input(source);
        const library_messages_muted muted;
        const bitmap_handle header_only(
            FreeImage_LoadFromHandle(format, &source.io, handle_of(source), FIF_LOAD_NOPIXELS));
        rewind_input(source);
        if (!header_only) {
            // A Sun raster of a type or colour map FreeImage's header-only
            // load refuses is still decoded at the size its header gives.
            return format == FIF_RAS && ras_size(source, size) ? size_found::found : size_found::unknown;
        }
        size.width = FreeImage_GetWidth(header_only.get());
        size.height = FreeImage_GetHeight(header_only.get());
        size.type = FreeImage_GetImageType(header_only.get());
        size.bits_per_pixel = FreeImage_GetBPP(header_only.get());
        return size_found::found;
    }
    if (format == FIF_KOALA) {
        size = {320, 200};
        return size_found::found;
    }
    const struct {
        FREE_IMAGE_FORMAT format;
        bool (*reader)(input_source&, image_size&);
    } readers[] = {
        {FIF_GIF, gif_size},   {FIF_SGI, sgi_size}, {FIF_DDS, dds_size}, {FIF_IFF, iff_size},
        {FIF_WBMP, wbmp_size}, {FIF_XBM, xbm_size}, {FIF_J2K, j2k_size}, {FIF_JP2, jp2_size},
        {FIF_PICT, pict_size}, {FIF_MNG, mng_size},
    };
    for (const auto& entry : readers) {
        if (entry.format == format) {
            return entry.reader(source, size) ? size_found::found : size_found::unknown;
        }
    }
    return size_found::unknown;
}

namespace {

// How a run-length coded PSD's scan lines (PackBits, one list per
// channel) compare with a scan line's bytes: whether one decodes to fewer
// (or the file cuts it short), whether one decodes to more. A file whose
// structure cannot be followed so is left to its decoder: neither.
struct psd_line_lengths {
    bool shorter = false;
    bool longer = false;
};

psd_line_lengths compare_psd_lines(input_reader& in) {
    psd_line_lengths found;
    uint64_t version = 0, channels = 0, height = 0, width = 0, depth = 0, compression = 0;
    if (!in.matches(0, "8BPS") || !in.be16(4, version) || version != 1 || !in.be16(12, channels) ||
        !in.be32(14, height) || !in.be32(18, width) || !in.be16(22, depth)) {
        return found;
    }
    // The colour map, the image resources and the layers: each a length
    // and that many bytes.
    uint64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        uint64_t length = 0;
        if (!in.be32(at, length)) {
            return found;
        }
        at += 4 + length;
    }
    if (!in.be16(at, compression) || compression != 1) {
        return found;
    }
    const uint64_t lines = channels * height;
    const uint64_t line_bytes = (width * depth + 7) / 8;
    uint64_t data = at + 2 + 2 * lines;
    for (uint64_t line = 0; line < lines && !found.longer; ++line) {
        uint64_t length = 0, made = 0;
        if (!in.be16(at + 2 + 2 * line, length)) {
            return found;
        }
        for (uint64_t k = 0, header = 0; k < length;) {
            if (!in.byte(data + k, header)) {
                found.shorter = true;  // the file ends inside the line
                return found;
            }
            if (header < 128) {
                made += header + 1;
                k += header + 2;
            } else {
                made += header == 128 ? 0 : 257 - header;
                k += header == 128 ? 1 : 2;
            }
        }
        found.shorter = found.shorter || made < line_bytes;
        found.longer = made > line_bytes;
        data += length;
    }
    return found;
}

// A run-length Sun raster (type 2): a 32-byte header, the colour map the
// decoder reads (map type 1: its whole entries of three bytes, type 2: all
// of it), then the scan lines, each padded to an even number of bytes and
// coded in runs of at most 256 bytes for three (0x80, count less one,
// value) or bytes as they are. The decoder keeps the line's length in 16
// bits, and reads a byte at a time, so that a file cut in its last run
// ends with a single read that gets nothing.
bool ras_runs_fall_short(input_reader& in) {
    uint64_t width = 0, height = 0, depth = 0, type = 0, map_type = 0, map_length = 0;
    if (!in.be32(4, width) || !in.be32(8, height) || !in.be32(12, depth) || !in.be32(20, type) ||
        !in.be32(24, map_type) || !in.be32(28, map_length) || type != 2) {
        return false;
    }
    const uint64_t line_length = (depth == 1 ? (width + 7) / 8 : width) & 0xFFFF;
    const uint64_t line_bytes = depth == 1 || depth == 8 ? line_length
                                : depth == 24            ? 3 * width
                                : depth == 32            ? 4 * width
                                                         : 0;
    const uint64_t padded = line_bytes + line_length % 2;
    // Past 2^62 bytes no file holds it; the product stays in range so.
    const uint64_t bytes =
        padded > 0 && height > (uint64_t{1} << 62) / padded ? uint64_t{1} << 62 : height * padded;
    const uint64_t map_bytes = map_type == 1 ? map_length / 3 * 3 : map_type == 2 ? map_length : 0;
    return in.size() < 32 + map_bytes + 3 * (bytes / 256) + std::min<uint64_t>(bytes % 256, 3);
}

// A PCX's 128-byte header: bits a pixel at 3, the window's corners at 4,
// the planes at 65, the bytes of a plane's scan line at 66.
struct pcx_header {
    uint64_t encoding = 0, bits = 0, width = 0, height = 0, planes = 0, line_bytes = 0;
};

bool read_pcx_header(input_reader& in, pcx_header& header) {
    uint64_t left = 0, top = 0, right = 0, bottom = 0;
    if (!in.byte(2, header.encoding) || !in.byte(3, header.bits) || !in.le16(4, left) || !in.le16(6, top) ||
        !in.le16(8, right) || !in.le16(10, bottom) || !in.byte(65, header.planes) ||
        !in.le16(66, header.line_bytes) || right < left || bottom < top) {
        return false;
    }
    header.width = right - left + 1;
    header.height = bottom - top + 1;
    return true;
}

// Whether a PCX holds less than its scan lines or, at 8 bits a pixel in
// one plane, its palette: the 769 bytes after them, 0x0C then 256
// colours. Its decoder reads ahead in blocks of 2048 bytes and decodes
// the stale end of its buffer past the end of the file, and reads the
// palette from the file's last 769 bytes, wherever the lines ended; no
// read of its tells a cut file.
bool pcx_falls_short(input_reader& in) {
    pcx_header header;
    if (!read_pcx_header(in, header)) {
        return false;
    }
    const uint64_t bytes = header.height * header.planes * header.line_bytes;
    uint64_t at = 128;
    if (header.encoding != 1) {
        at += bytes;
    }
    // Run-length coded: a byte whose top two bits are set repeats the next
    // one as often as its low six bits say; any other stands for itself.
    for (uint64_t made = 0, code = 0, value = 0; header.encoding == 1 && made < bytes; ++at) {
        if (!in.byte(at, code)) {
            return true;
        }
        if ((code & 0xC0) == 0xC0) {
            ++at;
            if (!in.byte(at, value)) {
                return true;
            }
            made += code & 0x3F;
        } else {
            ++made;
        }
    }
    if (!in.has(0, at)) {
        return true;
    }
    uint64_t marker = 0;
    const bool paletted = header.bits == 8 && header.planes == 1;
    return paletted && (!in.has(at, 769) || !in.byte(in.size() - 769, marker) || marker != 0x0C);
}

}  // namespace

bool psd_lines_fit(input_source& source) {
    input_reader in(source);
    return !compare_psd_lines(in).longer;
}

bool smaller_than_declared_image(input_source& source, FREE_IMAGE_FORMAT format) {
    if (format == FIF_PSD) {
        input_reader in(source);
        const psd_line_lengths lines = compare_psd_lines(in);
        return lines.shorter || lines.longer;
    }
    if (format == FIF_RAS) {
        input_reader in(source);
        return ras_runs_fall_short(in);
    }
    if (format != FIF_PCX) {
        return false;
    }
    input_reader in(source);
    return pcx_falls_short(in);
}

bool pcx_lines_fit(input_source& source) {
    input_reader in(source);
    pcx_header header;
    return !read_pcx_header(in, header) || header.line_bytes >= (header.width * header.bits + 7) / 8;
}
