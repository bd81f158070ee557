#include "bands.h"
#include "engine_passes.h"
#include "lane_vectors.h"
#include "narrow_windows.h"
#include "threshold_search.h"
#include "wide_vectors.h"
#include "window_sums.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#if ENTROSPLIT_X86_DISPATCH
#include <immintrin.h>
#endif

// The engine never holds a mean per pixel: it makes two passes over the
// image, each taking the window sums one scan line at a time, and decides
// everything on the exact integer sum. With area = n * n:
//  - the mean bin trunc(sum / area) is the truncated double quotient itself;
//  - mean <= t holds exactly when sum <= t * area, since the double quotient
//    of two exact integers is rounded correctly and t is an integer.
// For n = 0 every mean is NaN: counted in bin 0, never at or below a
// threshold.
//
// For n up to 257 the window sums take the narrow path (16-bit column sums,
// 32-bit window sums in vector registers), above it the broad one (32-bit
// column sums, window sums in doubles, exact), for n = 0 the general one.
// All give the same integers, so the choice never shows in a result.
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

// Consecutive pixels go to different sub-tables, so that a run of pixels in
// one cell does not wait on its own increments. The sub-tables sit a few
// cache lines more than 256 KiB apart: at exactly 256 KiB they would fall on
// the same cache sets. With many bands each gets fewer, so that all of them
// together stay within max_sub_tables: on many processors the bands are
// short and the tables' memory, faulted in page by page, costs more than
// the increments they spare.
constexpr size_t max_sub_tables_per_band = 4;
constexpr size_t max_sub_tables = 8;
constexpr size_t sub_table_stride = pair_cells + 48;

// A band of fewer pixels than this has one table: spreading a few pixels
// over more gains nothing, while clearing the tables is the cost of a page.
constexpr uint64_t min_pixels_for_sub_tables = uint64_t{1} << 20;

size_t sub_tables_for(size_t band_total, uint64_t pixels) {
    if (pixels / band_total < min_pixels_for_sub_tables) {
        return 1;
    }
    return std::clamp<size_t>(max_sub_tables / band_total, 1, max_sub_tables_per_band);
}

// Window sums stay below 2^52, where this conversion is exact and, unlike a
// cast from a 64-bit integer, vectorises on every x86-64.
double exact_double(uint64_t sum) {
    return std::bit_cast<double>(sum | 0x4330000000000000u) - 0x1p52;
}

// The pair cell gray * 256 + mean bin of every pixel of one scan line, from
// the wide window sums: the bin is trunc(sum / area), the mean correctly
// rounded from two exact integers, truncated; for area 0 (NaN) it is 0.
WIDE_VECTORS void wide_pair_cells(const uint8_t* line, window_sum_rows& rows, uint64_t area, uint64_t* sums,
                                  uint8_t* bins, uint16_t* cells) {
    const int64_t width = rows.image.width;
    if (area != 0) {
        next_window_sums(rows, sums);
        const auto divisor = static_cast<double>(area);
        for (int64_t column = 0; column < width; ++column) {
            bins[column] = static_cast<uint8_t>(static_cast<int32_t>(exact_double(sums[column]) / divisor));
        }
    }
    for (int64_t column = 0; column < width; ++column) {
        cells[column] = static_cast<uint16_t>(line[column] << 8 | bins[column]);
    }
}

template <size_t sub_tables>
void add_cells_to(const uint16_t* cells, int64_t width, uint32_t* tables) {
    int64_t column = 0;
    for (; column + static_cast<int64_t>(sub_tables) <= width; column += sub_tables) {
        for (size_t k = 0; k < sub_tables; ++k) {
            ++tables[k * sub_table_stride + cells[column + static_cast<int64_t>(k)]];
        }
    }
    for (; column < width; ++column) {
        ++tables[cells[column]];
    }
}

void add_cells(const uint16_t* cells, int64_t width, size_t sub_tables, uint32_t* tables) {
    switch (sub_tables) {
        case 1:
            add_cells_to<1>(cells, width, tables);
            break;
        case 2:
            add_cells_to<2>(cells, width, tables);
            break;
        case 3:
            add_cells_to<3>(cells, width, tables);
            break;
        default:
            add_cells_to<4>(cells, width, tables);
            break;
    }
}

// Adds the sub-tables into the first one, which then holds the band's
// counts; their total never exceeds UINT32_MAX.
void fold_sub_tables(uint32_t* tables, size_t sub_tables) {
    for (size_t k = 1; k < sub_tables; ++k) {
        for (size_t cell = 0; cell < pair_cells; ++cell) {
            tables[cell] += tables[k * sub_table_stride + cell];
        }
    }
}

// Scan line row's mean bin ranges, or null where there are none.
uint8_t* bin_ranges_of(const engine_run& run, int64_t row) {
    return run.bin_ranges ? run.bin_ranges.get() + row * bin_range_bytes(run.image.width) : nullptr;
}

// Counts the (gray level, mean bin) pair of every pixel of the band into its
// own 32-bit tables, at half the size of 64-bit ones, where they stay in
// cache. A band of more than UINT32_MAX pixels hands its counts over to the
// shared table on the way.
bool count_band_pairs(engine_run& run, band_state& state) {
    const size_t sub_tables = run.sub_tables;
    const size_t table_size = sub_tables * sub_table_stride;
    uint32_t* tables = state.pair_tables.get();
    std::fill(tables, tables + table_size, 0u);
    const scan_lines& image = run.image;
    const auto width = static_cast<uint64_t>(image.width);
    uint64_t since_flush = 0;
    std::fill(state.line_scratch.get(), state.line_scratch.get() + image.width, uint8_t{0});
    for (int64_t row = state.rows_of_band.first_row; row < state.rows_of_band.end_row; ++row) {
        if (since_flush + width > UINT32_MAX) {
            fold_sub_tables(tables, sub_tables);
            const std::lock_guard<std::mutex> lock(run.merge);
            for (size_t cell = 0; cell < pair_cells; ++cell) {
                run.pair_counts[cell] += tables[cell];
            }
            std::fill(tables, tables + table_size, 0u);
            since_flush = 0;
        }
        since_flush += width;
        if (run.path == window_path::narrow) {
            next_pair_cells(state.narrow, state.cells.get(), bin_ranges_of(run, row));
        } else if (run.path == window_path::broad) {
            next_broad_pair_cells(state.broad, state.cells.get(), bin_ranges_of(run, row));
        } else {
            wide_pair_cells(image.first_line + row * image.stride, state.rows, run.area, state.sums.get(),
                            state.line_scratch.get(), state.cells.get());
        }
        add_cells(state.cells.get(), image.width, sub_tables, tables);
    }
    fold_sub_tables(tables, sub_tables);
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

// Sets the bit of every white pixel of one scan line and clears that of
// every black one: black when the gray level is at or below gray_threshold
// and the window sum at or below mean_threshold * area, that is the mean at
// or below mean_threshold. For area 0 every pixel is white.
WIDE_VECTORS void wide_classify_line(const uint8_t* line, int64_t width, window_sum_rows& rows,
                                     const threshold_pair& thresholds, uint64_t area, uint64_t* sums,
                                     uint8_t* white, uint8_t* out_line) {
    const auto max_black_sum = static_cast<double>(thresholds.mean_threshold * area);
    const unsigned gray_threshold = thresholds.gray_threshold;
    // Blank scan lines, which have no pixel dark enough, need no sums.
    if (area != 0 && darkest_level(line, width) <= gray_threshold) {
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

// Each byte of packed bits as eight bytes of 0 (black) or 255 (white), the
// most significant bit first.
struct byte_table {
    uint8_t pixels[256][8];
    constexpr byte_table() : pixels() {
        for (unsigned value = 0; value < 256; ++value) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                pixels[value][bit] = (value & (0x80u >> bit)) != 0 ? 255 : 0;
            }
        }
    }
};
constexpr byte_table white_bytes;

void unpack_line_portable(const uint8_t* bits, int64_t width, uint8_t* line) {
    const int64_t full_bytes = width / 8;
    for (int64_t k = 0; k < full_bytes; ++k) {
        std::memcpy(line + 8 * k, white_bytes.pixels[bits[k]], 8);
    }
    if (width % 8 != 0) {
        std::memcpy(line + 8 * full_bytes, white_bytes.pixels[bits[full_bytes]],
                    static_cast<size_t>(width % 8));
    }
}

#if ENTROSPLIT_X86_DISPATCH
// The same with AVX2 instructions, 32 pixels a step, written past the
// cache: a page of bytes is eight times its bits and far larger than the
// cache, so storing it through the cache would first read every line of
// it from memory, only to overwrite it. The stores need 32-byte alignment,
// so the pixels before the first aligned one, and the last few, go one by
// one.
[[gnu::target("avx2")]] void unpack_line_avx2(const uint8_t* bits, int64_t width, uint8_t* line) {
    const int64_t packed = (width + 7) / 8;
    int64_t j = 0;
    const auto one_by_one = [&](int64_t end) {
        for (; j < end; ++j) {
            line[j] = (bits[j / 8] << (j % 8) & 0x80) != 0 ? 255 : 0;
        }
    };
    one_by_one(std::min<int64_t>(width, -reinterpret_cast<intptr_t>(line) & 31));
    // Byte k of the 32 takes the byte of bits holding its pixel, and keeps
    // 255 where that pixel's bit (the first pixel the most significant) is set.
    const __m256i byte_of_pixel = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
                                                   2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bit_of_pixel = _mm256_set1_epi64x(0x0102040810204080);
    for (; j + 32 <= width && j / 8 + 8 <= packed; j += 32) {
        uint64_t word;
        std::memcpy(&word, bits + j / 8, sizeof word);
        // Pixel j's bit to the top, then the first 32 pixels' bytes in
        // memory order.
        const auto pixels = static_cast<uint32_t>((__builtin_bswap64(word) << (j % 8)) >> 32);
        const __m256i spread = _mm256_shuffle_epi8(
            _mm256_set1_epi32(static_cast<int>(__builtin_bswap32(pixels))), byte_of_pixel);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(line + j),
                            _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit_of_pixel), bit_of_pixel));
    }
    one_by_one(width);
}
#endif

void unpack_line(const uint8_t* bits, int64_t width, uint8_t* line) {
#if ENTROSPLIT_X86_DISPATCH
    if (__builtin_cpu_supports("avx2")) {
        unpack_line_avx2(bits, width, line);
        return;
    }
#endif
    unpack_line_portable(bits, width, line);
}

// Stores past the cache are ordered only by a fence: the band's bytes are
// all in memory before its thread is seen to end.
void end_unpacked_lines() {
#if ENTROSPLIT_X86_DISPATCH
    if (__builtin_cpu_supports("avx2")) {
        _mm_sfence();
    }
#endif
}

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
    for_each_band(run.crew, run.band_total, total_band, &run);
    uint64_t* recorded = totals.totals.get();
    for (size_t k = 1; k < edges; ++k) {
        for (size_t column = 0; column < width; ++column) {
            recorded[k * width + column] += recorded[(k - 1) * width + column];
        }
    }
    return true;
}

// The bytes one band's scratch takes (allocate_band), of which the
// per-column part is first touched by the thread that uses it.
uint64_t band_bytes(uint64_t width, window_path path, size_t sub_tables) {
    // Mean bins or flags, pair cells, the first scan line's and the running
    // column sums, then the fast path's padded sums or the wide window sums;
    // and a packed output line.
    const uint64_t per_column =
        1 + 2 + 4 + 4 + (path == window_path::narrow ? 2 : 0) + (path == window_path::general ? 8 : 0);
    const uint64_t padded = path == window_path::broad ? broad_padded_bytes(width) : 0;
    return per_column * width + padded + (width + 7) / 8 + sub_tables * sub_table_stride * sizeof(uint32_t);
}

// Allocates a band's scratch, on the calling thread. False when memory runs
// out.
bool allocate_band(const engine_run& run, band_state& state) {
    const auto width = static_cast<size_t>(run.image.width);
    state.line_scratch.reset(new (std::nothrow) uint8_t[width]);
    state.cells.reset(new (std::nothrow) uint16_t[width + pair_cell_padding]);
    state.first_column_sums.reset(new (std::nothrow) uint32_t[width]);
    state.pair_tables.reset(new (std::nothrow) uint32_t[run.sub_tables * sub_table_stride]);
    state.packed_line.reset(new (std::nothrow) uint8_t[(width + 7) / 8]);
    if (run.path == window_path::general) {
        state.sums.reset(new (std::nothrow) uint64_t[width]);
    }
    return state.line_scratch && state.cells && state.first_column_sums && state.pair_tables &&
           state.packed_line && (run.path != window_path::general || state.sums) &&
           allocate_window_sums(state.rows, run.image, run.n) &&
           (run.path != window_path::narrow || allocate_narrow_window_sums(state.narrow, run.image, run.n)) &&
           (run.path != window_path::broad || allocate_broad_window_sums(state.broad, run.image, run.n));
}

// The engine's scratch for all bands together may take the input's own
// size, or this where the input is smaller.
constexpr uint64_t min_scratch_budget = uint64_t{16} << 20;

// A band of fewer pixels is not worth a thread of its own: starting one,
// and clearing and merging its tables, costs more than the band's work.
constexpr uint64_t min_pixels_per_band = uint64_t{1} << 17;

void count_band(void* context, size_t k) {
    auto& run = *static_cast<engine_run*>(context);
    band_state& state = run.bands[k];
    const auto width = static_cast<size_t>(run.image.width);
    if (!start_window_sums_at(state.rows, state.rows_of_band.first_row,
                              run.totals.count > 0 ? &run.totals : nullptr)) {
        state.failed = true;
        return;
    }
    std::copy_n(state.rows.column_sums.get(), width, state.first_column_sums.get());
    if (run.path == window_path::narrow) {
        start_narrow_window_sums(state.narrow, state.rows);
    } else if (run.path == window_path::broad) {
        start_broad_window_sums(state.broad, state.rows);
    }
    state.failed = !count_band_pairs(run, state);
}

// Cells k / count ... (k + 1) / count of every band's table, into the
// shared one: the merge split among the threads.
void merge_cells(void* context, size_t k) {
    auto& run = *static_cast<engine_run*>(context);
    const size_t first = pair_cells * k / run.band_total;
    const size_t end = pair_cells * (k + 1) / run.band_total;
    uint64_t* pair_counts = run.pair_counts.get();
    for (size_t band_index = 0; band_index < run.band_total; ++band_index) {
        const uint32_t* counts = run.bands[band_index].pair_tables.get();
        for (size_t cell = first; cell < end; ++cell) {
            pair_counts[cell] += counts[cell];
        }
    }
}

void classify_band(void* context, size_t k) {
    auto& run = *static_cast<engine_run*>(context);
    band_state& state = run.bands[k];
    const int64_t width = run.image.width;
    std::copy_n(state.first_column_sums.get(), width, state.rows.column_sums.get());
    state.rows.next_row = state.rows_of_band.first_row;
    if (run.path == window_path::narrow) {
        start_narrow_window_sums(state.narrow, state.rows);
    } else if (run.path == window_path::broad) {
        start_broad_window_sums(state.broad, state.rows);
    }
    // At most 255 * 257 * 257 on the narrow path, a 32-bit sum; at most
    // 255 * 65535 * 65535 on the broad one, exact as a double.
    const uint64_t max_black_sum = run.thresholds.mean_threshold * run.area;
    const bool bytes = run.output.layout == bilevel_layout::bytes;
    for (int64_t row = state.rows_of_band.first_row; row < state.rows_of_band.end_row; ++row) {
        uint8_t* out_line = run.output.first_line + row * run.output.stride;
        // A line of bytes is unpacked from packed bits while they are in
        // cache, by this band's own thread.
        uint8_t* bits = bytes ? state.packed_line.get() : out_line;
        if (run.path == window_path::narrow) {
            next_classified_line(state.narrow, run.thresholds.gray_threshold,
                                 static_cast<uint32_t>(max_black_sum), bin_ranges_of(run, row), bits);
        } else if (run.path == window_path::broad) {
            next_broad_classified_line(state.broad, run.thresholds.gray_threshold, max_black_sum,
                                       bin_ranges_of(run, row), bits);
        } else {
            wide_classify_line(run.image.first_line + row * run.image.stride, width, state.rows,
                               run.thresholds, run.area, state.sums.get(), state.line_scratch.get(), bits);
        }
        if (bytes) {
            unpack_line(bits, width, out_line);
        }
    }
    if (bytes) {
        end_unpacked_lines();
    }
}

}  // namespace

namespace detail {

window_path window_path_for(int32_t n) {
    if (narrow_path_holds(n)) {
        return window_path::narrow;
    }
    return broad_path_holds(n) ? window_path::broad : window_path::general;
}

size_t bands_for(const scan_lines& image, int32_t n, int threads) {
    const auto width = static_cast<uint64_t>(image.width);
    const uint64_t pixels = width * static_cast<uint64_t>(image.height);
    const uint64_t worth = std::max<uint64_t>(1, pixels / min_pixels_per_band);
    // At most band_count's few hundred, so it fits a 32-bit size_t too.
    auto bands = static_cast<size_t>(std::min<uint64_t>(band_count(image.height, threads), worth));
    const uint64_t budget = std::max(pixels, min_scratch_budget);
    const window_path path = window_path_for(n);
    while (bands > 1 && bands * band_bytes(width, path, sub_tables_for(bands, pixels)) > budget) {
        --bands;
    }
    return bands;
}

bool prepare_engine_run(engine_run& run, const scan_lines& input, int32_t n, size_t bands) {
    run.image = input;
    run.n = n;
    run.area = window_area(n);
    run.path = window_path_for(n);
    run.band_total = std::clamp<size_t>(bands, 1, static_cast<size_t>(run.image.height));
    run.sub_tables = sub_tables_for(
        run.band_total, static_cast<uint64_t>(run.image.width) * static_cast<uint64_t>(run.image.height));
    run.bands.reset(new (std::nothrow) band_state[run.band_total]);
    run.pair_counts.reset(new (std::nothrow) uint64_t[pair_cells]);
    if (!run.bands || !run.pair_counts) {
        return false;
    }
    // Every band's scratch comes from this thread, up front: no thread of
    // its own then allocates (and makes the C library an arena of its own,
    // whose reservation of address space could fail by chance under a
    // limit). Where memory runs out before every band has its scratch, the
    // run takes fewer bands; the result is the same.
    size_t allocated = 0;
    while (allocated < run.band_total && allocate_band(run, run.bands[allocated])) {
        ++allocated;
    }
    if (allocated == 0) {
        return false;
    }
    run.band_total = allocated;
    // The second pass passes over runs of pixels (on the broad path, whole
    // scan lines too) that their mean bins decide; without the memory for
    // them it takes every sum.
    if (run.path != window_path::general) {
        run.bin_ranges.reset(new (
            std::nothrow) uint8_t[static_cast<size_t>(bin_range_bytes(run.image.width) * run.image.height)]);
    }
    for (size_t k = 0; k < run.band_total; ++k) {
        run.bands[k].rows_of_band = band_of(run.image.height, run.band_total, k);
    }
    return make_totals(run);
}

bool count_pairs_pass(engine_run& run) {
    std::fill(run.pair_counts.get(), run.pair_counts.get() + pair_cells, uint64_t{0});
    for_each_band(run.crew, run.band_total, count_band, &run);
    for (size_t k = 0; k < run.band_total; ++k) {
        if (run.bands[k].failed) {
            return false;
        }
    }
    for_each_band(run.crew, run.band_total, merge_cells, &run);
    return true;
}

void select_pass(engine_run& run, pair_search search) {
    const auto pixel_count = static_cast<uint64_t>(run.image.width) * static_cast<uint64_t>(run.image.height);
    run.thresholds = select_thresholds(run.pair_counts.get(), pixel_count, search);
}

void classify_pass(engine_run& run, const bilevel_lines& output) {
    run.output = output;
    for_each_band(run.crew, run.band_total, classify_band, &run);
}

std::optional<threshold_pair> threshold_in_bands(const scan_lines& input, int32_t n, size_t bands,
                                                 const bilevel_lines& output, pair_search search) {
    engine_run run;
    if (!prepare_engine_run(run, input, n, bands) || !count_pairs_pass(run)) {
        return std::nullopt;
    }
    // The totals served only to start the bands, whose starts are kept.
    run.totals = {};
    select_pass(run, search);
    classify_pass(run, output);
    return run.thresholds;
}

}  // namespace detail

status check_threshold_settings(int32_t region_size, int threads) {
    // Negative sizes would run the window over billions of scan lines, and
    // sizes past 65535 overflow the window's area.
    if (region_size < min_region_size || region_size > max_region_size) {
        return status::region_size_out_of_range;
    }
    if (!accepts_thread_count(threads)) {
        return status::thread_count_out_of_range;
    }
    return status::ok;
}

status threshold_entropy_2d(const gray_pixels& input, int32_t region_size, int threads,
                            const bilevel_pixels& output, threshold_pair* chosen, pair_search search) {
    if (!input.pixels || input.width < 1 || input.height < 1) {
        return status::no_pixel;
    }
    if (!output.pixels) {
        return status::no_output;
    }
    if (const status settings = check_threshold_settings(region_size, threads); settings != status::ok) {
        return settings;
    }
    const scan_lines lines = bottom_up(input);
    const std::optional<threshold_pair> found = threshold_in_bands(
        lines, region_size, bands_for(lines, region_size, threads), bottom_up(output, input.height), search);
    if (!found) {
        return status::out_of_memory;
    }
    if (chosen) {
        *chosen = *found;
    }
    return status::ok;
}

}  // namespace entrosplit
