// Sun raster: a header FreeImage may refuse to read alone, counters its
// decoder overruns, and run-length lines a cut file falls short of.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

// Where FreeImage's header-only load refuses a type or colour map, the
// image is still decoded at the size its header gives.
bool ras_size(input_source& source, image_size& size) {
    input_reader in(source);
    uint64_t magic = 0;
    return in.be32(0, magic) && magic == 0x59A66A95 && in.be32(4, size.width) && in.be32(8, size.height);
}

// Whether a Sun raster's header lies within the file and its width and
// height fit in 16 bits: FreeImage's decoder reads a header the file cuts
// short into memory it did not fill, and counts scan lines and columns in
// 16 bits, so that from 65536 on it never stops and writes beyond the
// image's buffer (below it at 1 and 8 bits a pixel, past the scan line at
// 24 and 32).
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

// A run-length Sun raster (type 2): a 32-byte header, the colour map the
// decoder reads (map type 1: its whole entries of three bytes, type 2: all
// of it), then the scan lines, each padded to an even number of bytes and
// coded in runs of at most 256 bytes for three (0x80, count less one,
// value) or bytes as they are. The decoder keeps the line's length in 16
// bits, and reads a byte at a time, so that a file cut in its last run
// ends with a single read that gets nothing.
bool ras_runs_fall_short(input_source& source) {
    input_reader in(source);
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

}  // namespace

extern const format_traits ras_format = {
    .format = FIF_RAS,
    .read_size = ras_size,
    .fits_decoder = ras_lines_fit,
    .smaller_than_declared = ras_runs_fall_short,
};
