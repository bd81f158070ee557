// PSD: run-length scan lines to check against the line its decoder fills.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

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

// Whether none of a run-length PSD's scan lines decodes to more bytes than
// a scan line holds: FreeImage's decoder writes such a run past its
// buffer.
bool psd_lines_fit(input_source& source) {
    input_reader in(source);
    return !compare_psd_lines(in).longer;
}

// A scan line that codes fewer bytes (or more) than a scan line holds, the
// rest of which FreeImage leaves unfilled.
bool psd_lines_fall_short(input_source& source) {
    input_reader in(source);
    const psd_line_lengths lines = compare_psd_lines(in);
    return lines.shorter || lines.longer;
}

}  // namespace

extern const format_traits psd_format = {
    .format = FIF_PSD,
    .fits_decoder = psd_lines_fit,
    .smaller_than_declared = psd_lines_fall_short,
};
