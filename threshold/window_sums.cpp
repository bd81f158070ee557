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
    if (!rows.column_sums) {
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

    // Column 0's window covers columns -1 ... n - 2.
    const clamped_range first = clamp_range(-1, n - 2, width);
    uint64_t sum = static_cast<uint64_t>(first.below) * column_sums[0] +
                   static_cast<uint64_t>(first.above) * column_sums[width - 1];
    for (int64_t column = first.lo; column <= first.hi; ++column) {
        sum += column_sums[column];
    }
    sums[0] = sum;
    // Column j's window drops column j - 2 and takes in column j + n - 2,
    // each clamped; split so that the long middle stretch needs no clamping.
    if (n == 0) {
        std::fill(sums + 1, sums + width, uint64_t{0});
    } else {
        // The last column whose window ends inside the image.
        const int64_t last_inside = std::min(width - n + 1, width - 1);
        int64_t column = 1;
        for (; column < std::min<int64_t>(2, width); ++column) {
            sum += column_sums[std::min(column + n - 2, width - 1)];
            sum -= column_sums[0];
            sums[column] = sum;
        }
        // One addition per column on the running sum: the difference of the
        // two column sums does not depend on it.
        for (; column <= last_inside; ++column) {
            sum += static_cast<uint64_t>(int64_t{column_sums[column + n - 2]} -
                                         int64_t{column_sums[column - 2]});
            sums[column] = sum;
        }
        const int64_t last_column_sum = column_sums[width - 1];
        for (; column < width; ++column) {
            sum += static_cast<uint64_t>(last_column_sum - int64_t{column_sums[column - 2]});
            sums[column] = sum;
        }
    }

    skip_window_sums(rows);
}

void skip_window_sums(window_sum_rows& rows) {
    // Slide the column sums down one scan line: the window of scan line i + 1
    // drops scan line i - 1 and takes in scan line i + n - 1, both clamped.
    const int64_t row = rows.next_row++;
    if (rows.next_row == rows.height) {
        return;
    }
    const uint8_t* leaving = scan_line(rows, row - 1);
    const uint8_t* entering = scan_line(rows, row + rows.region_size - 1);
    if (leaving != entering) {
        uint32_t* column_sums = rows.column_sums.get();
        for (int64_t c = 0; c < rows.width; ++c) {
            column_sums[c] = column_sums[c] + entering[c] - leaving[c];
        }
    }
}
