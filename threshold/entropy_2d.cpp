#include "bands.h"
#include "threshold_search.h"
#include "wide_vectors.h"
#include "window_sums.h"

#include <entrosplit/threshold.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

// The engine never holds a mean per pixel: it makes two passes over the
// image, each taking the window sums one scan line at a time, and decides
// everything on the exact integer sum. With area = n * n:
//  - the mean bin trunc(sum / area) is the truncated double quotient itself;
//  - mean <= t holds exactly when sum <= t * area, since the double quotient
//    of two exact integers is rounded correctly and t is an integer.
// For n = 0 every mean is NaN: counted in bin 0, never at or below a
// threshold.
//
// Each pass splits the scan lines into bands, one per thread. A band whose
// window is taller than a band starts its window sums from running column
// totals at the nearest band edge, so no band reads much more than its own
// share of the image however large the window; the pair counts are
// integers, so adding up the bands' tables in any order is exact, and every
// result is the same for any number of threads.

namespace entrosplit {

using namespace detail;

namespace {

// Window sums stay below 2^52, where this conversion is exact and, unlike a
// cast from a 64-bit integer, vectorises on every x86-64.
double exact_double(uint64_t sum) {
    return std::bit_cast<double>(sum | 0x4330000000000000u) - 0x1p52;
}

// bins[j] = trunc(sums[j] / area) for area > 0: the mean, correctly rounded
// from two exact integers, truncated.
void mean_bins(const uint64_t* sums, int64_t width, uint64_t area, uint8_t* bins) {
    const auto divisor = static_cast<double>(area);
    for (int64_t column = 0; column < width; ++column) {
        bins[column] = static_cast<uint8_t>(static_cast<int32_t>(exact_double(sums[column]) / divisor));
    }
}

// Adds the (gray level, mean bin) pair of every pixel of the band to
// pair_counts. A NaN mean, for area 0, counts in bin 0. Counting in 32 bits
// first keeps the table at half the size, where it stays in cache.
WIDE_VECTORS bool count_pairs(const image_view& image, const band& rows_of_band, window_sum_rows& rows,
                              uint64_t area, uint64_t* sums, uint8_t* bins, std::mutex& merge,
                              uint64_t* pair_counts) {
    std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[pair_cells]());
    if (!counts) {
        return false;
    }
    const auto flush = [&] {
        const std::lock_guard<std::mutex> lock(merge);
        for (size_t k = 0; k < pair_cells; ++k) {
            pair_counts[k] += counts[k];
            counts[k] = 0;
        }
    };
    const auto width = static_cast<uint64_t>(image.width);
    uint64_t since_flush = 0;
    std::fill(bins, bins + image.width, uint8_t{0});
    for (int64_t row = rows_of_band.first_row; row < rows_of_band.end_row; ++row) {
        if (since_flush + width > UINT32_MAX) {
            flush();
            since_flush = 0;
        }
        since_flush += width;
        if (area != 0) {
            next_window_sums(rows, sums);
            mean_bins(sums, image.width, area, bins);
        }
        const uint8_t* line = image.bits + row * image.pitch;
        for (int64_t column = 0; column < image.width; ++column) {
            ++counts[line[column] * gray_levels + bins[column]];
        }
    }
    flush();
    return true;
}

// Packs eight flags of 0 or 1 into one byte, the first flag in the most
// significant bit: the multiplication moves flag k to bit 63 - k.
uint8_t pack_flags(const uint8_t* flags) {
    uint64_t word;
    std::memcpy(&word, flags, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return static_cast<uint8_t>((word * 0x8040201008040201u) >> 56);
}

// Sets the bit of every white pixel and clears that of every black one:
// black when the gray level is at or below gray_threshold and the window sum
// at or below mean_threshold * area, that is the mean at or below
// mean_threshold. For area 0 every pixel is white.
WIDE_VECTORS void classify(const image_view& image, const band& rows_of_band, window_sum_rows& rows,
                           const threshold_pair& thresholds, uint64_t area, uint64_t* sums, uint8_t* white,
                           const bilevel_pixels& output) {
    const auto max_black_sum = static_cast<double>(thresholds.mean_threshold * area);
    const unsigned gray_threshold = thresholds.gray_threshold;
    // Held in a local: a store through the byte pointer white could change
    // image.width as far as the compiler knows, which keeps the loop from
    // vectorising.
    const int64_t width = image.width;
    for (int64_t row = rows_of_band.first_row; row < rows_of_band.end_row; ++row) {
        const uint8_t* line = image.bits + row * image.pitch;
        // Blank scan lines, which have no pixel dark enough, need no sums.
        if (area != 0 && *std::min_element(line, line + width) <= gray_threshold) {
            next_window_sums(rows, sums);
            for (int64_t column = 0; column < width; ++column) {
                // Bitwise, not short-circuit, so that the loop vectorises.
                const bool black =
                    (line[column] <= gray_threshold) & (exact_double(sums[column]) <= max_black_sum);
                white[column] = static_cast<uint8_t>(!black);
            }
        } else {
            if (area != 0) {
                skip_window_sums(rows);
            }
            std::fill(white, white + width, uint8_t{1});
        }
        uint8_t* out_line = output.first_line + row * output.stride;
        const int64_t full_bytes = width / 8;
        for (int64_t k = 0; k < full_bytes; ++k) {
            out_line[k] = pack_flags(white + 8 * k);
        }
        // The spare bits after the last pixel are 0.
        const int64_t remaining = width % 8;
        if (remaining != 0) {
            uint8_t flags[8] = {};
            std::copy_n(white + 8 * full_bytes, remaining, flags);
            out_line[full_bytes] = pack_flags(flags);
        }
    }
}

// What one band needs for both passes.
struct band_state {
    band rows_of_band = {};
    window_sum_rows rows;
    std::unique_ptr<uint32_t[]> first_column_sums;  // for rows_of_band.first_row
    std::unique_ptr<uint64_t[]> sums;
    std::unique_ptr<uint8_t[]> line_scratch;  // mean bins, then white flags
    bool failed = false;
};

struct engine_run {
    image_view image;
    int32_t n = 0;
    uint64_t area = 0;
    size_t band_total = 0;
    std::unique_ptr<band_state[]> bands;
    scan_line_totals totals;
    std::mutex merge;
    std::unique_ptr<uint64_t[]> pair_counts;
    threshold_pair thresholds;
    bilevel_pixels output;
};

// Band k's own column totals, into the slot after its start.
void total_band(void* context, size_t k) {
    auto& run = *static_cast<engine_run*>(context);
    const band& rows_of_band = run.bands[k].rows_of_band;
    add_scan_lines(run.image, rows_of_band.first_row, rows_of_band.end_row,
                   run.totals.totals.get() + (k + 1) * static_cast<size_t>(run.image.width));
}

// When a window is taller than a band, starting a band's sums by adding up
// its window's scan lines would read more than the band itself. Then every
// band first totals its own scan lines, and the running totals over the
// bands let each band start from the nearest band edge.
bool make_totals(engine_run& run) {
    const auto width = static_cast<size_t>(run.image.width);
    int64_t tallest = 0;
    for (size_t k = 0; k < run.band_total; ++k) {
        const band& rows_of_band = run.bands[k].rows_of_band;
        tallest = std::max(tallest, rows_of_band.end_row - rows_of_band.first_row);
    }
    scan_line_totals& totals = run.totals;
    totals.max_direct_rows = tallest;
    if (run.band_total == 1 || run.n <= tallest) {
        return true;
    }
    const size_t edges = run.band_total + 1;
    totals.count = static_cast<int64_t>(edges);
    totals.first_rows.reset(new (std::nothrow) int64_t[edges]);
    totals.totals.reset(new (std::nothrow) uint64_t[edges * width]());
    if (!totals.first_rows || !totals.totals) {
        return false;
    }
    for (size_t k = 0; k < run.band_total; ++k) {
        totals.first_rows[k] = run.bands[k].rows_of_band.first_row;
    }
    totals.first_rows[run.band_total] = run.image.height;
    for_each_band(run.band_total, total_band, &run);
    uint64_t* recorded = totals.totals.get();
    for (size_t k = 1; k < edges; ++k) {
        for (size_t column = 0; column < width; ++column) {
            recorded[k * width + column] += recorded[(k - 1) * width + column];
        }
    }
    return true;
}

void count_band(void* context, size_t k) {
    auto& run = *static_cast<engine_run*>(context);
    band_state& state = run.bands[k];
    const auto width = static_cast<size_t>(run.image.width);
    state.sums.reset(new (std::nothrow) uint64_t[width]);
    state.line_scratch.reset(new (std::nothrow) uint8_t[width]);
    state.first_column_sums.reset(new (std::nothrow) uint32_t[width]);
    if (!state.sums || !state.line_scratch || !state.first_column_sums ||
        !allocate_window_sums(state.rows, run.image, run.n) ||
        !start_window_sums_at(state.rows, state.rows_of_band.first_row,
                              run.totals.count > 0 ? &run.totals : nullptr)) {
        state.failed = true;
        return;
    }
    std::copy_n(state.rows.column_sums.get(), width, state.first_column_sums.get());
    state.failed = !count_pairs(run.image, state.rows_of_band, state.rows, run.area, state.sums.get(),
                                state.line_scratch.get(), run.merge, run.pair_counts.get());
}

void classify_band(void* context, size_t k) {
    auto& run = *static_cast<engine_run*>(context);
    band_state& state = run.bands[k];
    std::copy_n(state.first_column_sums.get(), run.image.width, state.rows.column_sums.get());
    state.rows.next_row = state.rows_of_band.first_row;
    classify(run.image, state.rows_of_band, state.rows, run.thresholds, run.area, state.sums.get(),
             state.line_scratch.get(), run.output);
}

}  // namespace

std::optional<threshold_pair> threshold_entropy_2d(const gray_pixels& input, int32_t n, int threads,
                                                   const bilevel_pixels& output) {
    if (!input.first_line || input.width < 1 || input.height < 1 || !output.first_line ||
        n < min_region_size || n > max_region_size || threads < 1 || threads > max_threads) {
        return std::nullopt;
    }
    engine_run run;
    run.image = {input.first_line, input.stride, input.width, input.height};
    run.n = n;
    run.area = window_area(n);
    run.output = output;

    run.band_total = band_count(run.image.height, threads);
    run.bands.reset(new (std::nothrow) band_state[run.band_total]);
    run.pair_counts.reset(new (std::nothrow) uint64_t[pair_cells]());
    if (!run.bands || !run.pair_counts) {
        return std::nullopt;
    }
    for (size_t k = 0; k < run.band_total; ++k) {
        run.bands[k].rows_of_band = band_of(run.image.height, run.band_total, k);
    }
    if (!make_totals(run)) {
        return std::nullopt;
    }
    for_each_band(run.band_total, count_band, &run);
    for (size_t k = 0; k < run.band_total; ++k) {
        if (run.bands[k].failed) {
            return std::nullopt;
        }
    }
    run.totals = {};

    const auto pixel_count = static_cast<uint64_t>(run.image.width) * static_cast<uint64_t>(run.image.height);
    if (!select_thresholds(run.pair_counts.get(), pixel_count, run.thresholds)) {
        return std::nullopt;
    }
    for_each_band(run.band_total, classify_band, &run);
    return run.thresholds;
}

}  // namespace entrosplit
