// Exact integer window sums, one scan line at a time, in O(1) per pixel
// whatever the region size. Both the mean map and the engine's two passes
// over the image take their sums from here.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>

struct window_sum_rows {
    const uint8_t* bits = nullptr;
    int64_t pitch = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t region_size = 0;
    int64_t next_row = 0;
    // Per column, the sum of the window's scan lines for next_row.
    std::unique_ptr<uint32_t[]> column_sums;
};

// Prepares the sums for scan line 0 of an 8-bit bitmap of at least one pixel.
// n must lie in 0 ... 65535, so a column sum fits 32 bits and a window sum 64.
// Returns false when its scan line of scratch cannot be allocated.
bool start_window_sums(window_sum_rows& rows, FIBITMAP* bitmap, int32_t n);

// Goes back to scan line 0, for another pass over the same bitmap.
void rewind_window_sums(window_sum_rows& rows);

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
