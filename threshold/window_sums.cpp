#include "window_sums.h"

#include <algorithm>
#include <new>

namespace {

// How the indices first ... last, each clamped into 0 ... count - 1, fall:
// index 0 taken `below` extra times, lo ... hi once each, count - 1 taken
// `above` extra times. Lets a window far larger than the image be summed in
// a constant number of steps.
struct clamped_range {
    int64_t below;
    int64_t lo;
    int64_t hi;
    int64_t above;
};

clamped_range clamp_range(int64_t first, int64_t last, int64_t count) {
    clamped_range range;
    range.below = std::max<int64_t>(0, std::min<int64_t>(last, -1) - first + 1);
    range.above = std::max<int64_t>(0, last - std::max(first, count) + 1);
    range.lo = std::max<int64_t>(first, 0);
    range.hi = std::min(last, count - 1);
    return range;
}

const uint8_t* scan_line(const window_sum_rows& rows, int64_t row) {
    return rows.bits + rows.pitch * std::clamp<int64_t>(row, 0, rows.height - 1);
}

void add_scan_line(uint32_t* column_sums, const uint8_t* line, int64_t width, uint32_t times) {
    for (int64_t column = 0; column < width; ++column) {
        column_sums[column] += times * line[column];
    }
}

}  // namespace

bool start_window_sums(window_sum_rows& rows, FIBITMAP* bitmap, int32_t n) {
    rows.bits = FreeImage_GetBits(bitmap);
    rows.pitch = FreeImage_GetPitch(bitmap);
    rows.width = FreeImage_GetWidth(bitmap);
    rows.height = FreeImage_GetHeight(bitmap);
    rows.region_size = n;
    const auto width = static_cast<size_t>(rows.width);
    rows.column_sums.reset(new (std::nothrow) uint32_t[width]);
    rows.column_prefix.reset(new (std::nothrow) uint64_t[width + 1]);
    if (!rows.column_sums || !rows.column_prefix) {
        return false;
    }
    rewind_window_sums(rows);
    return true;
}

void rewind_window_sums(window_sum_rows& rows) {
    rows.next_row = 0;
    uint32_t* column_sums = rows.column_sums.get();
    std::fill(column_sums, column_sums + rows.width, 0u);
    // Scan line 0's window covers scan lines -1 ... n - 2.
    const clamped_range range = clamp_range(-1, rows.region_size - 2, rows.height);
    if (range.below > 0) {
        add_scan_line(column_sums, scan_line(rows, 0), rows.width, static_cast<uint32_t>(range.below));
    }
    for (int64_t row = range.lo; row <= range.hi; ++row) {
        add_scan_line(column_sums, scan_line(rows, row), rows.width, 1);
    }
    if (range.above > 0) {
        add_scan_line(column_sums, scan_line(rows, rows.height - 1), rows.width,
                      static_cast<uint32_t>(range.above));
    }
}

void next_window_sums(window_sum_rows& rows, uint64_t* sums) {
    const int64_t width = rows.width;
    const int64_t n = rows.region_size;
    uint32_t* column_sums = rows.column_sums.get();
    uint64_t* prefix = rows.column_prefix.get();

    prefix[0] = 0;
    for (int64_t column = 0; column < width; ++column) {
        prefix[column + 1] = prefix[column] + column_sums[column];
    }

    // Column 0's window covers columns -1 ... n - 2.
    const clamped_range first = clamp_range(-1, n - 2, width);
    uint64_t first_sum = static_cast<uint64_t>(first.below) * column_sums[0] +
                         static_cast<uint64_t>(first.above) * column_sums[width - 1];
    if (first.lo <= first.hi) {
        first_sum += prefix[first.hi + 1] - prefix[first.lo];
    }
    sums[0] = first_sum;

    // From column 1 on, the window starts inside the image: columns j - 1 ...
    // j + n - 2, whose right part may run past the last column.
    const int64_t last_unclamped = std::min(width - 1, width - n + 1);
    int64_t column = 1;
    for (; column <= last_unclamped; ++column) {
        sums[column] = prefix[column + n - 1] - prefix[column - 1];
    }
    const uint64_t last_column_sum = column_sums[width - 1];
    for (; column < width; ++column) {
        const auto repeats = static_cast<uint64_t>(column + n - 1 - width);
        sums[column] = prefix[width] - prefix[column - 1] + repeats * last_column_sum;
    }

    // Slide the column sums down one scan line: the window of scan line i + 1
    // drops scan line i - 1 and takes in scan line i + n - 1, both clamped.
    const int64_t row = rows.next_row++;
    if (rows.next_row == rows.height) {
        return;
    }
    const uint8_t* leaving = scan_line(rows, row - 1);
    const uint8_t* entering = scan_line(rows, row + n - 1);
    if (leaving != entering) {
        for (int64_t c = 0; c < width; ++c) {
            column_sums[c] = column_sums[c] + entering[c] - leaving[c];
        }
    }
}
