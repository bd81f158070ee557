/*
 * Walks a TIFF's chain of directories once to collect their offsets, and lets one of them be read
 * as the first by laying a changed header link over the input through source.patch. Both entry
 * points take the byte order and the width of offsets from read_header, and both clear the patch
 * before it runs, so that it sees the file's own header. The patch lasts until a call with offset
 * 0 clears it.
 */
#include "input/formats/tiff.h"

#include "input/formats/formats.h"

#include <cstring>
#include <unordered_set>

namespace {

struct tiff_layout {
    bool big_endian = false;
    bool big_tiff = false;  // 64-bit offsets and counts
};

// Reads count bytes at offset through the input's own callbacks; false
// when the file does not hold them all.
bool read_at(input_source& source, uint64_t offset, uint8_t* bytes, unsigned count) {
    // The offset is tested first so that the subtraction cannot wrap; offset + count could, with a
    // 64-bit offset.
    if (offset > source.size || count > source.size - offset) {
        return false;
    }
    return source.io.seek_proc(handle_of(source), static_cast<long>(offset), SEEK_SET) == 0 &&
           source.io.read_proc(bytes, 1, count, handle_of(source)) == count;
}

// Byte k counts from the least significant end: 01 02 gives 258 big-endian and 513 little-endian.
uint64_t number(const uint8_t* bytes, unsigned count, bool big_endian) {
    uint64_t value = 0;
    for (unsigned k = 0; k < count; ++k) {
        value |= uint64_t{bytes[big_endian ? count - 1 - k : k]} << (8 * k);
    }
    return value;
}

bool read_header(input_source& source, tiff_layout& layout, uint64_t& first) {
    uint8_t header[16];
    if (!read_at(source, 0, header, 8)) {
        return false;
    }
    if (std::memcmp(header, "II", 2) == 0) {
        layout.big_endian = false;
    } else if (std::memcmp(header, "MM", 2) == 0) {
        layout.big_endian = true;
    } else {
        return false;
    }
    const uint64_t version = number(header + 2, 2, layout.big_endian);
    if (version == 42) {
        first = number(header + 4, 4, layout.big_endian);
        return true;
    }
    if (version != 43 || !read_at(source, 8, header + 8, 8)) {
        return false;
    }
    layout.big_tiff = true;
    first = number(header + 8, 8, layout.big_endian);
    return true;
}

}  // namespace

tiff_chain tiff_directories(input_source& source) {
    tiff_chain chain;
    tiff_layout layout;
    uint64_t offset = 0;
    // A patch left from an earlier page would make the walk start at that page's directory and
    // lose those before it.
    read_directory_as_first(source, 0);
    if (!read_header(source, layout, offset)) {
        return chain;
    }
    const unsigned count_bytes = layout.big_tiff ? 8 : 2;
    const unsigned entry_bytes = layout.big_tiff ? 20 : 12;
    const unsigned offset_bytes = layout.big_tiff ? 8 : 4;
    std::unordered_set<uint64_t> seen;
    uint8_t field[8];
    // An offset met before is not inserted again, which ends a looping chain with its end still
    // last.
    while (offset != 0 && seen.insert(offset).second) {
        if (offset >= source.size) {
            chain.end = tiff_chain_end::past_end;
            break;
        }
        // A directory whose entries the file does not hold is a page lost;
        // libtiff cannot read it either. One whose link alone the file cuts
        // short reads, as libtiff reads it, as the last.
        const bool count_read = read_at(source, offset, field, count_bytes);
        const uint64_t entries = count_read ? number(field, count_bytes, layout.big_endian) : 0;
        // A classic directory at 8 with 10 entries has its link at 8 + 2 + 120 = 130. A huge count
        // may wrap this sum, but the test on entries below rejects it first.
        const uint64_t link_at = offset + count_bytes + entries * entry_bytes;
        if (!count_read || entries > source.size / entry_bytes || link_at > source.size) {
            chain.end = tiff_chain_end::cut_short;
            break;
        }
        // Stored before the link is read, so that a directory with a cut link still counts as a
        // page.
        chain.directories.push_back(offset);
        if (!read_at(source, link_at, field, offset_bytes)) {
            break;
        }
        offset = number(field, offset_bytes, layout.big_endian);
    }
    return chain;
}

void read_directory_as_first(input_source& source, uint64_t offset) {
    source.patch.length = 0;
    if (offset == 0) {
        return;
    }
    tiff_layout layout;
    uint64_t first = 0;
    if (!read_header(source, layout, first)) {
        return;
    }
    source.patch.at = layout.big_tiff ? 8 : 4;
    source.patch.length = layout.big_tiff ? 8 : 4;
    for (unsigned k = 0; k < source.patch.length; ++k) {
        // Offset 0x1234 in a classic header becomes 00 00 12 34 big-endian (shifts 24, 16, 8, 0)
        // and 34 12 00 00 little-endian.
        const unsigned shift =
            8 * (layout.big_endian ? static_cast<unsigned>(source.patch.length) - 1 - k : k);
        source.patch.bytes[k] = static_cast<uint8_t>(offset >> shift);
    }
}

extern const format_traits tiff_format = {
    .format = FIF_TIFF,
    .pages = page_layout::directories,
};
