// Window sums for region sizes above 257 (up to 65535): the fast path's
// running prefix of column-sum differences in vector registers, with 32-bit
// column sums. A window sum may then take 40 bits; it is carried in
// doubles, which hold every integer below 2^53 exactly, so the sums, bins
// and comparisons are exactly the integers the general window sums give.
#pragma once

#include "window_sums.h"

#include <cstdint>
#include <memory>

namespace entrosplit::detail {

struct broad_window_rows {
    scan_lines image;
    int32_t region_size = 0;
    int64_t next_row = 0;
    // Where a column's window takes in its last column sum: n, or past the
    // last column where the window is wider than the image, since every
    // column sum beyond it repeats the last one.
    int64_t reach = 0;
    double reciprocal = 0.0;  // checked at both ends of every bin
    // As the fast path's: padded[p] is the sum of column clamp(p - 2, 0,
    // width - 1), so the window of column j is padded[j + 1 ... j + n];
    // stored only up to two blocks past the last column, every entry
    // beyond being the last column's sum.
    std::unique_ptr<uint32_t[]> padded;
    // The window sum "of column -1" of next_row, padded[0 ... n - 1], from
    // which column 0's follows: kept up as the column sums slide down.
    uint64_t sum_before = 0;
};

// Whether this path holds for n: 258 ... 65535 with an exact mean-bin
// reciprocal (there is one for every such size).
bool broad_path_holds(int32_t n);

// Allocates the padded column sums for an image of at least one pixel and
// n for which broad_path_holds. Returns false when it cannot.
bool allocate_broad_window_sums(broad_window_rows& rows, const scan_lines& image, int32_t n);

// The bytes of one band's padded column sums.
uint64_t broad_padded_bytes(uint64_t width);

// Starts at the scan line and column sums that wide holds (as
// start_window_sums_at leaves them).
void start_broad_window_sums(broad_window_rows& rows, const window_sum_rows& wide);

// Writes the pair cell gray * 256 + mean bin of every pixel of scan line
// rows.next_row into cells[0 ... width - 1], and, unless bin_ranges is null,
// the scan line's bin ranges (record_bin_ranges) into bin_ranges, and moves
// on. cells must hold pair_cell_padding more, which it may overwrite.
void next_broad_pair_cells(broad_window_rows& rows, uint16_t* cells, uint8_t* bin_ranges);

// Writes scan line rows.next_row of the 1-bit output into out_line: a pixel
// is black (bit clear) when its gray level is at most gray_threshold and its
// window sum at most max_black_sum, mean_threshold times the window's area;
// the spare bits after the last pixel are 0. bin_ranges, the scan line's
// from next_broad_pair_cells or null, spares the sums of a scan line, and
// of each run of 32 pixels, whose bins all lie on one side of the mean
// threshold. Moves on to the next scan line.
void next_broad_classified_line(broad_window_rows& rows, unsigned gray_threshold, uint64_t max_black_sum,
                                const uint8_t* bin_ranges, uint8_t* out_line);

}  // namespace entrosplit::detail
