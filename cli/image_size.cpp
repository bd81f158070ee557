/*
 * Finds the width and height an image file declares, without decoding its pixels. Where FreeImage
 * can load a header alone, it is asked; otherwise the first bytes of the file go to a small reader
 * chosen by format. The readers share one bounds-checked view of those bytes and return false when
 * the header is too short or does not match. A false result can leave one of the two sizes already
 * written, so the size counts only after true.
 */
#include "image_size.h"

#include "library_messages.h"

#include <entrosplit/threshold.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bounds-checked reads of the header bytes: each fails rather than read
// past the end.
struct header {
    // Borrowed, not owned: the buffer must outlive this view.
    const uint8_t* bytes;
    size_t count;

    // Testing at first keeps count - at from wrapping, and at + length, which could overflow, is
    // never computed.
    bool has(size_t at, size_t length) const { return at <= count && length <= count - at; }
    bool matches(size_t at, const char* text) const {
        const size_t length = std::strlen(text);
        return has(at, length) && std::memcmp(bytes + at, text, length) == 0;
    }
    bool be16(size_t at, uint64_t& value) const {
        if (!has(at, 2)) {
            return false;
        }
        value = uint64_t{bytes[at]} << 8 | bytes[at + 1];
        return true;
    }
    bool le16(size_t at, uint64_t& value) const {
        if (!has(at, 2)) {
            return false;
        }
        value = uint64_t{bytes[at + 1]} << 8 | bytes[at];
        return true;
    }
    // Built from two 16-bit reads, and value is set only when both succeed, so a truncated field
    // leaves it untouched.
    bool be32(size_t at, uint64_t& value) const {
        uint64_t high = 0, low = 0;
        if (!be16(at, high) || !be16(at + 2, low)) {
            return false;
        }
        value = high << 16 | low;
        return true;
    }
    // The low half comes first: bytes 40 01 00 00 give low 0x0140 and high 0, which is 320.
    bool le32(size_t at, uint64_t& value) const {
        uint64_t high = 0, low = 0;
        if (!le16(at, low) || !le16(at + 2, high)) {
            return false;
        }
        value = high << 16 | low;
        return true;
    }
};

// How many bytes of the header the readers look at.
constexpr size_t header_bytes = 64 * 1024;

}  // namespace

bool gif_size(const uint8_t* bytes, size_t count, image_size& size) {
    const header h{bytes, count};
    // The logical screen, which FreeImage allocates.
    return (h.matches(0, "GIF87a") || h.matches(0, "GIF89a")) && h.le16(6, size.width) &&
           h.le16(8, size.height);
}

bool sgi_size(const uint8_t* bytes, size_t count, image_size& size) {
    const header h{bytes, count};
    uint64_t magic = 0;
    return h.be16(0, magic) && magic == 474 && h.be16(6, size.width) && h.be16(8, size.height);
}

bool dds_size(const uint8_t* bytes, size_t count, image_size& size) {
    const header h{bytes, count};
    // Height is stored before width here, the reverse of most readers in this file.
    return h.matches(0, "DDS ") && h.le32(12, size.height) && h.le32(16, size.width);
}

bool iff_size(const uint8_t* bytes, size_t count, image_size& size) {
    const header h{bytes, count};
    if (!h.matches(0, "FORM") || !(h.matches(8, "ILBM") || h.matches(8, "PBM "))) {
        return false;
    }
    // Chunks follow the form type: four letters, a big-endian length, the
    // data padded to an even length. BMHD starts with width and height.
    for (size_t at = 12; h.has(at, 8);) {
        uint64_t length = 0;
        // Cannot fail, since the loop condition has already checked eight bytes at this position.
        h.be32(at + 4, length);
        if (h.matches(at, "BMHD")) {
            return h.be16(at + 8, size.width) && h.be16(at + 10, size.height);
        }
        // A chunk longer than all the bytes at hand leaves nothing after it to search. The test
        // also keeps the step below small enough not to wrap.
        if (length > count) {
            return false;
        }
        // Eight bytes of chunk header, the data and its padding: a chunk at 12 with length 5 puts
        // the next at 12 + 8 + 5 + 1 = 26.
        at += 8 + length + (length & 1);
    }
    return false;
}

bool wbmp_size(const uint8_t* bytes, size_t count, image_size& size) {
    // Type 0, a header byte, then width and height as multi-byte integers:
    // seven bits a byte, the high bit set on every byte but the last.
    if (count < 2 || bytes[0] != 0 || (bytes[1] & 0x9F) != 0) {
        return false;
    }
    size_t at = 2;
    const auto read_number = [&](uint64_t& value) {
        value = 0;
        // Five bytes carry at most 35 bits, so value cannot overflow; a number still continuing
        // after them is refused.
        for (int k = 0; k < 5; ++k) {
            if (at >= count) {
                return false;
            }
            const uint8_t byte = bytes[at++];
            // For example, 0x82 0x20 gives 2, then 2 * 128 + 32 = 288.
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return false;
    };
    return read_number(size.width) && read_number(size.height);
}

bool xbm_size(const uint8_t* bytes, size_t count, image_size& size) {
    // "#define NAME_width W" and "#define NAME_height H", near the top.
    const std::string text(reinterpret_cast<const char*>(bytes), count);
    // Tries each #define in turn until one has the suffix followed by a number. Lines that do not
    // fit are passed over, so other definitions may come before the size.
    const auto number_after = [&](const char* suffix, uint64_t& value) {
        for (size_t at = text.find("#define"); at != std::string::npos; at = text.find("#define", at + 1)) {
            const size_t line_end = text.find('\n', at);
            const std::string line =
                text.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at);
            const size_t name = line.find(suffix);
            if (name == std::string::npos) {
                continue;
            }
            // Only blanks may stand between suffix and number: "_width 16" is taken, while
            // "_width_max 16" is skipped, because its first non-blank character after the suffix
            // is no digit.
            size_t digit = line.find_first_of("0123456789", name + std::strlen(suffix));
            if (digit == std::string::npos ||
                line.find_first_not_of(" \t", name + std::strlen(suffix)) != digit) {
                continue;
            }
            value = 0;
            // Stopping once value reaches 2^40 keeps a long run of digits from overflowing, and
            // what is returned is still absurdly large.
            for (; digit < line.size() && line[digit] >= '0' && line[digit] <= '9' &&
                   value < (uint64_t{1} << 40);
                 ++digit) {
                value = value * 10 + static_cast<uint64_t>(line[digit] - '0');
            }
            // A number cut short by the end of the bytes read is no size.
            if (line_end == std::string::npos && digit == line.size()) {
                return false;
            }
            return true;
        }
        return false;
    };
    return number_after("_width", size.width) && number_after("_height", size.height);
}

bool j2k_size(const uint8_t* bytes, size_t count, image_size& size) {
    // SOC, then SIZ: length, capabilities, the reference grid's size and
    // the image's offset in it.
    const header h{bytes, count};
    uint64_t soc = 0, siz = 0, grid_width = 0, grid_height = 0, left = 0, top = 0;
    if (!h.be16(0, soc) || soc != 0xFF4F || !h.be16(2, siz) || siz != 0xFF51 || !h.be32(8, grid_width) ||
        !h.be32(12, grid_height) || !h.be32(16, left) || !h.be32(20, top) || left > grid_width ||
        top > grid_height) {
        return false;
    }
    // The image covers the grid from its offset on: a grid 1000 wide with left 40 gives 960. The
    // check above that no offset exceeds the grid keeps these subtractions from wrapping.
    size.width = grid_width - left;
    size.height = grid_height - top;
    return true;
}

bool jp2_size(const uint8_t* bytes, size_t count, image_size& size) {
    // Boxes: a big-endian length and four letters; the header box jp2h holds
    // ihdr, which starts with height and width.
    const header h{bytes, count};
    if (!h.matches(4, "jP  ")) {
        return false;
    }
    for (size_t at = 0; h.has(at, 8);) {
        uint64_t length = 0;
        h.be32(at, length);
        if (h.matches(at + 4, "jp2h")) {
            // Steps over the header of jp2h alone, not its contents, so that the boxes inside it
            // are walked by this same loop and ihdr is found among them.
            at += 8;
            continue;
        }
        if (h.matches(at + 4, "ihdr")) {
            return h.be32(at + 8, size.height) && h.be32(at + 12, size.width);
        }
        // A length below 8 does not even cover the box's own header, and 0 would keep the loop at
        // the same place for ever. The special lengths 0 and 1 therefore end the search too.
        if (length < 8 || length > count) {
            return false;
        }
        at += length;
    }
    return false;
}

bool pict_size(const uint8_t* bytes, size_t count, image_size& size) {
    // A 512-byte preamble, the picture's size, then its frame: top, left,
    // bottom, right, signed.
    const header h{bytes, count};
    uint64_t top = 0, left = 0, bottom = 0, right = 0;
    if (!h.be16(514, top) || !h.be16(516, left) || !h.be16(518, bottom) || !h.be16(520, right)) {
        return false;
    }
    // Coordinates can be negative: left 0xFFF6 is -10, so with right 90 the width is 100. The
    // 64-bit result leaves room for any difference of two such values.
    const auto signed16 = [](uint64_t value) { return static_cast<int64_t>(static_cast<int16_t>(value)); };
    const int64_t width = signed16(right) - signed16(left);
    const int64_t height = signed16(bottom) - signed16(top);
    // An empty or inverted frame is refused here, before the casts below could turn a negative
    // size into a huge one.
    if (width <= 0 || height <= 0) {
        return false;
    }
    size.width = static_cast<uint64_t>(width);
    size.height = static_cast<uint64_t>(height);
    return true;
}

bool mng_size(const uint8_t* bytes, size_t count, image_size& size) {
    const header h{bytes, count};
    // The eight-byte signature and the chunk's four-byte length put the chunk name at 12 and its
    // data, width first, at 16.
    return h.matches(0, "\x8aMNG\r\n\x1a\n") && h.matches(12, "MHDR") && h.be32(16, size.width) &&
           h.be32(20, size.height);
}

bool declared_size(input_source& source, FREE_IMAGE_FORMAT format, image_size& size) {
    if (FreeImage_FIFSupportsNoPixels(format)) {
        // The load reads from the current position, which earlier reads may have moved.
        rewind_input(source);
        const library_messages_muted muted;
        const bitmap_handle header_only(
            FreeImage_LoadFromHandle(format, &source.io, handle_of(source), FIF_LOAD_NOPIXELS));
        if (!header_only) {
            return false;
        }
        size.width = FreeImage_GetWidth(header_only.get());
        size.height = FreeImage_GetHeight(header_only.get());
        return true;
    }
    // This format has one fixed picture size, so nothing is read.
    if (format == FIF_KOALA) {
        size = {320, 200};
        return true;
    }
    std::vector<uint8_t> bytes(header_bytes);
    rewind_input(source);
    // The comparison is made in 64 bits, so a very large file is clamped to 64 KiB rather than
    // truncated, and the cast to unsigned below loses nothing.
    const size_t count = std::min<uint64_t>(source.size, header_bytes);
    // With an item size of 1 the return value is a byte count. Shrinking the vector to it after a
    // short read keeps the readers from taking the zeros behind it for header bytes.
    bytes.resize(source.io.read_proc(bytes.data(), 1, static_cast<unsigned>(count), handle_of(source)));
    rewind_input(source);
    const struct {
        FREE_IMAGE_FORMAT format;
        bool (*reader)(const uint8_t*, size_t, image_size&);
    } readers[] = {
        {FIF_GIF, gif_size},   {FIF_SGI, sgi_size}, {FIF_DDS, dds_size}, {FIF_IFF, iff_size},
        {FIF_WBMP, wbmp_size}, {FIF_XBM, xbm_size}, {FIF_J2K, j2k_size}, {FIF_JP2, jp2_size},
        {FIF_PICT, pict_size}, {FIF_MNG, mng_size},
    };
    // A format without an entry falls through to false: its size is unknown here.
    for (const auto& entry : readers) {
        if (entry.format == format) {
            return entry.reader(bytes.data(), bytes.size(), size);
        }
    }
    return false;
}
