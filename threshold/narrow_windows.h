// Window sums for region sizes up to 257, where a column sum of 255s fits 16
// bits and a window sum 32: the engine's fast path. Each scan line's sums
// are taken with vector code as a running prefix of column-sum differences
// and never stored as 64-bit integers; they give exactly the integers the
// general window sums give.
#pragma once

#include "window_sums.h"

#include <cstdint>
#include <memory>

namespace entrosplit::detail {

// 255 * 257 is the largest column sum of 16 bits.
constexpr int32_t max_narrow_region_size = 257;

// What turns a window sum into its mean bin, trunc(sum / area), by one
// multiplication: a double just above 1 / area, checked at both ends of
// every bin, which by monotony covers every sum from 0 to 255 * area.
// In single precision the same holds: a sum's conversion to float (exact
// below 2^24, rounded above it for n = 257), the product and the
// truncation each keep the order of the sums, so where a float reciprocal
// passes the same check (all sizes up to 226, most above) every sum gets
// its bin, with half the conversions and lanes that doubles take.
struct mean_bin_scale {
    double reciprocal = 0.0;
    bool exact = false;
    float single_reciprocal = 0.0f;
    bool single_exact = false;
};

mean_bin_scale scale_for_area(uint32_t area);

// The same check of a double reciprocal for any area: the reciprocal, or 0
// where neither candidate holds.
double checked_reciprocal(uint32_t area);

struct narrow_window_rows {
    scan_lines image;
    int32_t region_size = 0;
    int64_t next_row = 0;
    mean_bin_scale scale;
    // The column sums of next_row's window with the borders repeated:
    // padded[p] is the sum of column clamp(p - 2, 0, width - 1), so the
    // window of column j is padded[j + 1 ... j + n] and no loop clamps.
    std::unique_ptr<uint16_t[]> padded;
};

// Whether the fast path holds for n: 1 ... max_narrow_region_size with an
// exact mean-bin scale.
bool narrow_path_holds(int32_t n);

// Allocates the padded column sums for an image of at least one pixel and n
// for which narrow_path_holds. Returns false when it cannot.
bool allocate_narrow_window_sums(narrow_window_rows& rows, const scan_lines& image, int32_t n);

// Starts at the scan line and column sums that wide holds (as
// start_window_sums_at leaves them).
void start_narrow_window_sums(narrow_window_rows& rows, const window_sum_rows& wide);

// The bytes bin_ranges takes for one scan line: the lowest and the
// highest mean bin of each run of 32 pixels from column 0.
inline int64_t bin_range_bytes(int64_t width) {
    return 2 * ((width + 31) / 32);
}

// The bin ranges of a scan line's pair cells (of either path) into
// ranges[0 ... bin_range_bytes(width) - 1].
void record_bin_ranges(const uint16_t* cells, int64_t width, uint8_t* ranges);

// Writes the pair cell gray * 256 + mean bin of every pixel of scan line
// rows.next_row into cells[0 ... width - 1], and, unless bin_ranges is null,
// the scan line's bin ranges into bin_ranges[0 ... bin_range_bytes - 1],
// and moves on. cells must hold pair_cell_padding more, which it may
// overwrite.
constexpr int64_t pair_cell_padding = 8;
void next_pair_cells(narrow_window_rows& rows, uint16_t* cells, uint8_t* bin_ranges);

// Writes scan line rows.next_row of the 1-bit output into out_line: a pixel
// is black (bit clear) when its gray level is at most gray_threshold and its
// window sum at most max_black_sum, a multiple of the window's area; the
// spare bits after the last pixel are 0. bin_ranges, the scan line's from
// next_pair_cells or null, spares the sums of runs of pixels whose bins
// decide them. Moves on to the next scan line.
void next_classified_line(narrow_window_rows& rows, unsigned gray_threshold, uint32_t max_black_sum,
                          const uint8_t* bin_ranges, uint8_t* out_line);

}  // namespace entrosplit::detail
