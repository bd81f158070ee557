#include "window_sums.h"

#include "wide_vectors.h"

#include <algorithm>
#include <new>

namespace entrosplit::detail {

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

const uint8_t* scan_line(const scan_lines& image, int64_t row) {
    return image.first_line + image.stride * std::clamp<int64_t>(row, 0, image.height - 1);
}

void add_scan_line(uint32_t* column_sums, const uint8_t* line, int64_t width, uint32_t times) {
    for (int64_t column = 0; column < width; ++column) {
        column_sums[column] += times * line[column];
    }
}

void subtract_scan_lines(const scan_lines& image, int64_t first, int64_t last, uint64_t* totals) {
    for (int64_t row = first; row < last; ++row) {
        const uint8_t* line = image.first_line + row * image.stride;
        for (int64_t column = 0; column < image.width; ++column) {
            totals[column] -= line[column];
        }
    }
}

// Per column, the total of scan lines 0 ... row - 1, from the recorded
// total nearest to row, before or after it.
void totals_before(const scan_line_totals& totals, const scan_lines& image, int64_t row, uint64_t* out) {
    const auto width = static_cast<size_t>(image.width);
    auto k = static_cast<size_t>(totals.count - 1);
    while (totals.first_rows[k] > row) {
        --k;
    }
    const bool from_after = k + 1 < static_cast<size_t>(totals.count) &&
                            totals.first_rows[k + 1] - row < row - totals.first_rows[k];
    const size_t edge = from_after ? k + 1 : k;
    const uint64_t* recorded = totals.totals.get() + edge * width;
    std::copy(recorded, recorded + width, out);
    if (from_after) {
        subtract_scan_lines(image, row, totals.first_rows[edge], out);
    } else {
        add_scan_lines(image, totals.first_rows[edge], row, out);
    }
}

}  // namespace

bool allocate_window_sums(window_sum_rows& rows, const scan_lines& image, int32_t n) {
    rows.image = image;
    rows.region_size = n;
    rows.column_sums.reset(new (std::nothrow) uint32_t[static_cast<size_t>(image.width)]);
    return rows.column_sums != nullptr;
}

WIDE_VECTORS void add_scan_lines(const scan_lines& image, int64_t first, int64_t last, uint64_t* totals) {
    // Summed in 16 bits, a block of columns at a time, then widened: a
    // quarter of the memory traffic, four times the lanes. 257 scan lines of
    // 255 fit 16 bits.
    constexpr int64_t block = 1024;
    constexpr int64_t rows_per_pass = 257;
    uint16_t sums[block];
    for (int64_t start = 0; start < image.width; start += block) {
        const int64_t columns = std::min(block, image.width - start);
        for (int64_t from = first; from < last; from += rows_per_pass) {
            std::fill_n(sums, columns, uint16_t{0});
            for (int64_t row = from; row < std::min(last, from + rows_per_pass); ++row) {
                const uint8_t* line = image.first_line + row * image.stride + start;
                for (int64_t column = 0; column < columns; ++column) {
                    sums[column] = static_cast<uint16_t>(sums[column] + line[column]);
                }
            }
            for (int64_t column = 0; column < columns; ++column) {
                totals[start + column] += sums[column];
            }
        }
    }
}

bool start_window_sums_at(window_sum_rows& rows, int64_t row, const scan_line_totals* totals) {
    const scan_lines& image = rows.image;
    rows.next_row = row;
    uint32_t* column_sums = rows.column_sums.get();
    std::fill(column_sums, column_sums + image.width, 0u);
    // The window of scan line i covers scan lines i - 1 ... i + n - 2.
    const clamped_range range = clamp_range(row - 1, row + rows.region_size - 2, image.height);
    if (range.below > 0) {
        add_scan_line(column_sums, scan_line(image, 0), image.width, static_cast<uint32_t>(range.below));
    }
    if (range.above > 0) {
        add_scan_line(column_sums, scan_line(image, image.height - 1), image.width,
                      static_cast<uint32_t>(range.above));
    }
    if (range.hi < range.lo) {
        return true;
    }
    if (!totals || range.hi - range.lo + 1 <= totals->max_direct_rows) {
        for (int64_t line = range.lo; line <= range.hi; ++line) {
            add_scan_line(column_sums, scan_line(image, line), image.width, 1);
        }
        return true;
    }
    // A column sum of the window fits 32 bits, so the difference of the two
    // totals does too.
    const auto width = static_cast<size_t>(image.width);
    std::unique_ptr<uint64_t[]> upto(new (std::nothrow) uint64_t[2 * width]);
    if (!upto) {
        return false;
    }
    uint64_t* before_lo = upto.get();
    uint64_t* before_end = upto.get() + width;
    totals_before(*totals, image, range.lo, before_lo);
    totals_before(*totals, image, range.hi + 1, before_end);
    for (size_t column = 0; column < width; ++column) {
        column_sums[column] += static_cast<uint32_t>(before_end[column] - before_lo[column]);
    }
    return true;
}

void next_window_sums(window_sum_rows& rows, uint64_t* sums) {
    const int64_t width = rows.image.width;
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
    if (rows.next_row == rows.image.height) {
        return;
    }
    const uint8_t* leaving = scan_line(rows.image, row - 1);
    const uint8_t* entering = scan_line(rows.image, row + rows.region_size - 1);
    if (leaving != entering) {
        uint32_t* column_sums = rows.column_sums.get();
        for (int64_t c = 0; c < rows.image.width; ++c) {
            column_sums[c] = column_sums[c] + entering[c] - leaving[c];
        }
    }
}

}  // namespace entrosplit::detail
