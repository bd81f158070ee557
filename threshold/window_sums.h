// Exact integer window sums, one scan line at a time, in O(1) per pixel
// whatever the region size. The engine's two passes over the image take
// their sums from here.
#pragma once

#include "scan_lines.h"

#include <cstdint>
#include <memory>

namespace entrosplit::detail {

// Per column, the totals of scan lines 0 ... k - 1 for a few chosen k (the
// first scan line of each band, and the height), so that the column sums of
// a window anywhere in the image cost little more than max_direct_rows scan
// lines to find.
struct scan_line_totals {
    int64_t count = 0;
    std::unique_ptr<int64_t[]> first_rows;  // ascending, from 0 to the height
    std::unique_ptr<uint64_t[]> totals;     // count * width, row by row
    int64_t max_direct_rows = 0;
};

struct window_sum_rows {
    scan_lines image;
    int64_t region_size = 0;
    int64_t next_row = 0;
    // Per column, the sum of the window's scan lines for next_row.
    std::unique_ptr<uint32_t[]> column_sums;
};

// Allocates one scan line of column sums for an image of at least one
// pixel. n must lie in 0 ... 65535, so a column sum fits 32 bits and a
// window sum 64. Returns false when the scratch cannot be allocated.
bool allocate_window_sums(window_sum_rows& rows, const scan_lines& image, int32_t n);

// Sets the column sums for the window of scan line row, summing the scan
// lines it covers directly, or with the help of totals when it covers more
// than totals->max_direct_rows of them (totals may be null to sum directly).
// Returns false when its scratch cannot be allocated.
bool start_window_sums_at(window_sum_rows& rows, int64_t row, const scan_line_totals* totals);

// Adds the pixels of scan lines first ... last - 1 to totals, per column.
void add_scan_lines(const scan_lines& image, int64_t first, int64_t last, uint64_t* totals);

// Writes the window sums of scan line rows.next_row into sums[0 ... width - 1]
// and moves on to the next scan line. Call it, or skip_window_sums, once per
// scan line, in order.
void next_window_sums(window_sum_rows& rows, uint64_t* sums);

// Moves on to the next scan line without computing the current one's sums.
void skip_window_sums(window_sum_rows& rows);

// The divisor n * n of a window sum, exact in 64 bits.
inline uint64_t window_area(int32_t n) {
    return static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
}

}  // namespace entrosplit::detail
