#include "broad_windows.h"

#include "lane_vectors.h"
#include "narrow_windows.h"
#include "wide_vectors.h"

#include <algorithm>
#include <cstring>
#include <new>

#if ENTROSPLIT_X86_DISPATCH
#include <immintrin.h>
#endif

namespace entrosplit::detail {

namespace {

static_assert(pair_cell_padding == lanes);

// Column sums before the first column (two) and after the last (a chunk,
// so that the loads of the columns a window drops stay in the array). A window reaching further takes in the
// last column's sum, which is not stored again for every column it reaches (load_entering).
int64_t padded_length(int64_t width) {
    return width + chunk + 2;
}

int64_t reach_of(int64_t width, int32_t n) {
    return std::min<int64_t>(n, width + 1);
}

// Repeats the first and last column sums into the padding.
void repeat_borders(broad_window_rows& rows) {
    uint32_t* padded = rows.padded.get();
    const int64_t width = rows.image.width;
    padded[0] = padded[1] = padded[2];
    std::fill(padded + width + 2, padded + padded_length(width), padded[width + 1]);
}

// The window sum "of column start - 1", padded[start ... start + n - 1],
// from which column start's follows: every entry from width + 1 on is the
// last column's sum. start is at most width.
WIDE_VECTORS uint64_t window_sum_before(const broad_window_rows& rows, int64_t start) {
    const uint32_t* padded = rows.padded.get();
    const int64_t width = rows.image.width;
    // Summed in 32 bits 256 at a time (each sum below 2^24), then widened.
    const int64_t distinct_end = std::min<int64_t>(start + rows.region_size, width + 2);
    uint64_t before = 0;
    for (int64_t from = start; from < distinct_end; from += 256) {
        uint32_t part = 0;
        for (int64_t k = from; k < std::min<int64_t>(from + 256, distinct_end); ++k) {
            part += padded[k];
        }
        before += part;
    }
    return before + static_cast<uint64_t>(start + rows.region_size - distinct_end) * padded[width + 1];
}

// Repeats the borders and returns the window sum of column -1.
uint64_t prepare_scan_line(broad_window_rows& rows) {
    repeat_borders(rows);
    return rows.sum_before;
}

// The gray levels of entering[0 ... count - 1] added up, less those of
// leaving[0 ... count - 1].
int64_t line_difference(const uint8_t* entering, const uint8_t* leaving, int64_t count) {
    int64_t total = 0;
    for (int64_t c = 0; c < count; ++c) {
        total += entering[c] - leaving[c];
    }
    return total;
}

// A scan line's padded column sums as the loops read them: those stored,
// and past them the last column's sum.
struct padded_line {
    const uint32_t* padded;
    int64_t reach;
    int64_t stored;
    uint32_t last;
    u32x8 lasts;  // last in every lane
};

padded_line padded_line_of(const broad_window_rows& rows) {
    const int64_t width = rows.image.width;
    const uint32_t last = rows.padded[static_cast<size_t>(width + 1)];
    return {rows.padded.get(), rows.reach, padded_length(width), last, u32x8{} + last};
}

// The column sums that the windows of columns j ... j + 7 take in.
[[gnu::always_inline]] inline void load_entering(const padded_line& line, int64_t j, u32x8& entering) {
    const int64_t from = j + line.reach;
    if (from + lanes <= line.stored) {
        std::memcpy(&entering, line.padded + from, sizeof entering);
    } else if (from >= line.stored) {
        entering = line.lasts;
    } else {
        uint32_t sums[lanes];
        for (int64_t k = 0; k < lanes; ++k) {
            sums[k] = from + k < line.stored ? line.padded[from + k] : line.last;
        }
        std::memcpy(&entering, sums, sizeof entering);
    }
}

// The window sums of the eight columns j ... j + 7, given in carry the sum
// of column j - 1, which it moves on to that of j + 7. The differences of
// column sums and their prefix fit 32 bits; the carry is an exact integer
// in a double, and only the addition of the block's total waits on the
// block before.
[[gnu::always_inline]] inline void window_sum_block(const padded_line& line, int64_t j, double& carry,
                                                    f64x8& sums) {
    u32x8 entering;
    u32x8 leaving;
    load_entering(line, j, entering);
    std::memcpy(&leaving, line.padded + j, sizeof leaving);
    i32x8 x = reinterpret_cast<i32x8>(entering - leaving);
    add_lanes_before(x);
    sums = __builtin_convertvector(x, f64x8) + carry;
    carry += static_cast<double>(x[7]);
}

// The totals of the column sums a chunk from column j takes in and drops:
// each below 32 * 255 * 65535, within 32 bits.
struct chunk_totals {
    int32_t entering;
    int32_t leaving;
};

[[gnu::always_inline]] inline chunk_totals totals_of_chunk(const padded_line& line, int64_t j) {
    // Where every window of the chunk reaches past the stored sums, each
    // takes in the last column's.
    const bool past_stored = j + line.reach >= line.stored;
    i32x8 entering_total = {};
    i32x8 leaving_total = {};
    for (int64_t block = j; block < j + chunk; block += lanes) {
        u32x8 leaving;
        std::memcpy(&leaving, line.padded + block, sizeof leaving);
        leaving_total += reinterpret_cast<i32x8>(leaving);
        if (!past_stored) {
            u32x8 entering;
            load_entering(line, block, entering);
            entering_total += reinterpret_cast<i32x8>(entering);
        }
    }
    chunk_totals totals = {past_stored ? static_cast<int32_t>(chunk * line.last) : 0, 0};
    for (int k = 0; k < lanes; ++k) {
        totals.entering += entering_total[k];
        totals.leaving += leaving_total[k];
    }
    return totals;
}

// The lowest and highest mean bin of a scan line, from its bin ranges.
struct line_range {
    uint8_t lowest = 255;
    uint8_t highest = 0;
};

line_range line_range_of(const uint8_t* bin_ranges, int64_t width) {
    line_range range;
    for (int64_t k = 0; k < bin_range_bytes(width); k += 2) {
        range.lowest = std::min(range.lowest, bin_ranges[k]);
        range.highest = std::max(range.highest, bin_ranges[k + 1]);
    }
    return range;
}

#if ENTROSPLIT_X86_DISPATCH
[[gnu::target("avx2")]] inline __m256i eight_levels_avx2(const uint8_t* line) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line)));
}

// Eight columns' gray levels in entering less those in leaving, added to
// their sums (32 bytes into memory), and returned.
[[gnu::target("avx2")]] inline __m256i slide_eight_avx2(const uint8_t* entering, const uint8_t* leaving,
                                                        uint32_t* column_sums) {
    auto* sums = reinterpret_cast<__m256i*>(column_sums);
    const __m256i difference = _mm256_sub_epi32(eight_levels_avx2(entering), eight_levels_avx2(leaving));
    _mm256_store_si256(sums, _mm256_add_epi32(_mm256_load_si256(sums), difference));
    return difference;
}

// slide_line by hand, eight columns a step (the compilers widen the bytes
// to 32-bit lanes through many more instructions), the differences of the
// first counted columns totalled in the same pass: at most 65535 / 8 in a
// lane, each within 255, their lanes' totals fit 32 bits.
[[gnu::target("avx2")]] int64_t slide_line_avx2(const uint8_t* entering, const uint8_t* leaving,
                                                int64_t width, int64_t counted, uint32_t* column_sums) {
    // The columns before the first whose sum starts 32 bytes into memory one
    // by one, so that no store of eight sums straddles two cache lines.
    int64_t c = std::min<int64_t>(width, (-reinterpret_cast<intptr_t>(column_sums) & 31) / 4);
    add_line_difference(entering, leaving, c, column_sums);
    int64_t total = line_difference(entering, leaving, std::min(c, counted));
    __m256i totals = _mm256_setzero_si256();
    for (; c + lanes <= counted; c += lanes) {
        totals = _mm256_add_epi32(totals, slide_eight_avx2(entering + c, leaving + c, column_sums + c));
    }
    if (c < counted) {
        total += line_difference(entering + c, leaving + c, counted - c);
    }
    for (; c + lanes <= width; c += lanes) {
        slide_eight_avx2(entering + c, leaving + c, column_sums + c);
    }
    add_line_difference(entering + c, leaving + c, width - c, column_sums + c);
    alignas(32) int32_t lane_totals[lanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane_totals), totals);
    for (const int32_t lane_total : lane_totals) {
        total += lane_total;
    }
    return total;
}
#endif

// Adds entering less leaving to the column sums (width of them) and
// returns the total of the differences of columns 0 ... counted - 1.
int64_t slide_line(const uint8_t* entering, const uint8_t* leaving, int64_t width, int64_t counted,
                   uint32_t* column_sums) {
#if ENTROSPLIT_X86_DISPATCH
    if (__builtin_cpu_supports("avx2")) {
        return slide_line_avx2(entering, leaving, width, counted, column_sums);
    }
#endif
    add_line_difference(entering, leaving, width, column_sums);
    return line_difference(entering, leaving, counted);
}

// Moves on to the next scan line's column sums (as slide_column_sums), and
// the window sum before its first column with them: that sum holds column
// 0's sum three times, those of columns 1 ... n - 3 once, and past the last
// column that column's again.
void slide_down(broad_window_rows& rows) {
    const scan_lines& image = rows.image;
    const int64_t row = rows.next_row++;
    if (row + 1 == image.height) {
        return;
    }
    const int32_t n = rows.region_size;
    const uint8_t* leaving = clamped_scan_line(image, row - 1);
    const uint8_t* entering = clamped_scan_line(image, row + n - 1);
    if (leaving != entering) {
        const int64_t width = image.width;
        const int64_t once = std::min<int64_t>(n - 2, width);
        const int64_t change = 2 * (entering[0] - leaving[0]) +
                               (n - 2 - once) * (entering[width - 1] - leaving[width - 1]) +
                               slide_line(entering, leaving, width, once, rows.padded.get() + 2);
        rows.sum_before += static_cast<uint64_t>(change);
    }
    // As slide_column_sums does; and the next scan line's own gray levels,
    // which with so large a window no slide has just read either.
    fetch_scan_line(image, row + n);
    fetch_scan_line(image, row + 1);
}

// The output byte of eight pixels from their black masks (-1 or 0): a set
// bit for each white one, the first pixel in the most significant bit.
uint8_t white_byte(const i32x8& black) {
    const i32x8 weights = {128, 64, 32, 16, 8, 4, 2, 1};
    i32x8 bits = ~black & weights;
    bits += __builtin_shufflevector(bits, bits, 4, 5, 6, 7, 0, 1, 2, 3);
    bits += __builtin_shufflevector(bits, bits, 2, 3, 0, 1, 6, 7, 4, 5);
    bits += __builtin_shufflevector(bits, bits, 1, 0, 3, 2, 5, 4, 7, 6);
    return static_cast<uint8_t>(bits[0]);
}

#if ENTROSPLIT_X86_DISPATCH
// Each lane plus all the lanes before it: within each half by two byte
// shifts, then the low half's total into every lane of the high half.
[[gnu::target("avx2")]] inline __m256i add_lanes_before_avx2(__m256i x) {
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    const __m256i half_totals = _mm256_shuffle_epi32(x, 0xFF);
    return _mm256_add_epi32(x, _mm256_permute2x128_si256(half_totals, half_totals, 0x08));
}

// The differences of column sums for columns j ... j + 7, their prefix.
[[gnu::target("avx2")]] inline __m256i moved_avx2(const padded_line& line, int64_t j) {
    u32x8 entering;
    load_entering(line, j, entering);
    const __m256i leaving = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line.padded + j));
    return add_lanes_before_avx2(_mm256_sub_epi32(reinterpret_cast<__m256i>(entering), leaving));
}

// Up to this size a window sum, at most 255 * n * n, fits 32 bits; above it
// sixteen columns move a window sum by less than a bin: the prefix of
// sixteen differences is at most 16 * 255 * n, under n * n.
constexpr int32_t max_size_of_32_bit_sums = 16 * 255;

// The bins of eight sums from their prefix past the sum before them, whose
// bin is in bins: one more where the prefix is above below_up, one less
// where it is below down (the comparisons give -1 where they hold).
[[gnu::target("avx2")]] inline __m256i bins_by_edges_avx2(__m256i prefix, __m256i bins, __m256i below_up,
                                                          __m256i down) {
    return _mm256_add_epi32(_mm256_sub_epi32(bins, _mm256_cmpgt_epi32(prefix, below_up)),
                            _mm256_cmpgt_epi32(down, prefix));
}

// What turns a 32-bit window sum into its mean bin: the area less one, and
// a float just below 256 / area for an estimate from the sum's top 24 bits.
struct bin_estimate {
    __m256i area;
    __m256i area_less_one;
    __m256 scale;
};

[[gnu::target("avx2")]] inline bin_estimate bin_estimate_for(int32_t n) {
    const auto area = static_cast<int32_t>(window_area(n));
    const double below_one = 1.0 - 0x1p-20;
    return {_mm256_set1_epi32(area), _mm256_set1_epi32(area - 1),
            _mm256_set1_ps(static_cast<float>(256.0 / static_cast<double>(area) * below_one))};
}

// The mean bins of eight window sums of 32 bits. 256 times the sum's top 24
// bits lies within 256 below the sum, and the scale, less 2^-20 than 256 /
// area, outweighs the float arithmetic's 2^-23: with area at least 258 *
// 258 the estimate lies below the quotient and less than 0.005 below it, so
// its truncation is the bin or the one below, and the remainder past its
// bottom (below two areas, so exact in 32 bits) says which.
[[gnu::target("avx2")]] inline __m256i bins_of_sums_avx2(__m256i sums, const bin_estimate& bins) {
    const __m256 top_bits = _mm256_cvtepi32_ps(_mm256_srli_epi32(sums, 8));
    const __m256i estimate = _mm256_cvttps_epi32(_mm256_mul_ps(top_bits, bins.scale));
    const __m256i rest = _mm256_sub_epi32(sums, _mm256_mullo_epi32(estimate, bins.area));
    return _mm256_sub_epi32(estimate, _mm256_cmpgt_epi32(rest, bins.area_less_one));
}

// The pair cells of sixteen pixels from column j, gray[0 ... 15] their
// levels, for sizes whose sums fit 32 bits: the sixteen columns' prefix, the
// second block's taking the first's total before the carry is added, so
// that the carry waits on one addition per sixteen columns, as on the
// narrow path. The sums wrap around 2^32 on the way, and land exact.
[[gnu::target("avx2")]] inline void sixteen_cells_avx2(const padded_line& line, int64_t j,
                                                       const uint8_t* gray, const bin_estimate& bins,
                                                       __m256i& carry, uint16_t* cells) {
    const __m256i last = _mm256_set1_epi32(7);
    const __m256i first_moved = moved_avx2(line, j);
    const __m256i second_moved =
        _mm256_add_epi32(moved_avx2(line, j + lanes), _mm256_permutevar8x32_epi32(first_moved, last));
    const __m256i first = _mm256_add_epi32(first_moved, carry);
    const __m256i second = _mm256_add_epi32(second_moved, carry);
    carry = _mm256_permutevar8x32_epi32(second, last);
    store_sixteen_cells(bins_of_sums_avx2(first, bins), bins_of_sums_avx2(second, bins), gray, cells);
}

// The sum before a step of sixteen columns as its bin and the remainder
// past that bin's bottom, 0 ... area - 1.
struct bin_and_rest {
    int64_t area;
    int32_t bin;
    int64_t rest;
};

// The pair cells of sixteen pixels from column j for such sizes, in
// integers alone: every sum of the step lies within a bin of the sum before
// it, so its bin is that bin, or one either side where the step's 32-bit
// prefix reaches the next bin's bottom or falls below this one's. A prefix
// never leaves +-2^28, so thresholds beyond +-2^30 stand for any farther.
[[gnu::target("avx2")]] inline void sixteen_cells_by_edges_avx2(const padded_line& line, int64_t j,
                                                                const uint8_t* gray, bin_and_rest& before,
                                                                uint16_t* cells) {
    constexpr int64_t beyond = int64_t{1} << 30;
    const __m256i last = _mm256_set1_epi32(7);
    const __m256i first = moved_avx2(line, j);
    const __m256i second =
        _mm256_add_epi32(moved_avx2(line, j + lanes), _mm256_permutevar8x32_epi32(first, last));
    const __m256i bins = _mm256_set1_epi32(before.bin);
    const __m256i below_up =
        _mm256_set1_epi32(static_cast<int32_t>(std::min(before.area - before.rest, beyond) - 1));
    const __m256i down = _mm256_set1_epi32(static_cast<int32_t>(std::max(-before.rest, -beyond)));
    store_sixteen_cells(bins_by_edges_avx2(first, bins, below_up, down),
                        bins_by_edges_avx2(second, bins, below_up, down), gray, cells);
    before.rest += _mm256_extract_epi32(second, 7);
    if (before.rest >= before.area) {
        before.rest -= before.area;
        ++before.bin;
    } else if (before.rest < 0) {
        before.rest += before.area;
        --before.bin;
    }
}

[[gnu::target("avx2")]] void broad_pair_cells_by_edges_avx2(broad_window_rows& rows, uint16_t* cells) {
    const int64_t width = rows.image.width;
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    const auto area = static_cast<int64_t>(window_area(rows.region_size));
    const auto sum_before = static_cast<int64_t>(prepare_scan_line(rows));
    bin_and_rest before = {area, static_cast<int32_t>(sum_before / area), sum_before % area};
    const padded_line padded = padded_line_of(rows);
    int64_t j = 0;
    for (; j + 2 * lanes <= width; j += 2 * lanes) {
        sixteen_cells_by_edges_avx2(padded, j, line + j, before, cells + j);
    }
    // The last few pixels through buffers, as in broad_pair_cells_avx2.
    if (j < width) {
        uint8_t gray[2 * lanes] = {};
        uint16_t tail[2 * lanes];
        std::copy(line + j, line + width, gray);
        sixteen_cells_by_edges_avx2(padded, j, gray, before, tail);
        std::copy(tail, tail + (width - j), cells + j);
    }
}

[[gnu::target("avx2")]] void broad_pair_cells_avx2(broad_window_rows& rows, uint16_t* cells) {
    const int64_t width = rows.image.width;
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    __m256i carry = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(prepare_scan_line(rows))));
    const padded_line padded = padded_line_of(rows);
    const bin_estimate bins = bin_estimate_for(rows.region_size);
    int64_t j = 0;
    for (; j + 2 * lanes <= width; j += 2 * lanes) {
        sixteen_cells_avx2(padded, j, line + j, bins, carry, cells + j);
    }
    // The last few pixels through buffers, so that no load leaves the scan
    // line or the padded sums and no store the cells' padding.
    if (j < width) {
        uint8_t gray[2 * lanes] = {};
        uint16_t tail[2 * lanes];
        std::copy(line + j, line + width, gray);
        sixteen_cells_avx2(padded, j, gray, bins, carry, tail);
        std::copy(tail, tail + (width - j), cells + j);
    }
}
#endif

// What classifies the chunks of 32 pixels of one scan line.
struct chunk_classifier {
    const broad_window_rows* rows;
    padded_line padded;
    unsigned gray_threshold;
    uint64_t mean_threshold;
    uint64_t max_black_sum;
    // Per chunk the lowest and the highest mean bin, or null.
    const uint8_t* bin_ranges;
};

// The window sum of column carried - 1 less max_black_sum, so that a sum
// at or below the limit is a difference at or below 0.
struct running_difference {
    int64_t value;
    int64_t carried;
};

// Moves the difference on to that of column start - 1: chunk by chunk by
// the column sums between, or summed afresh where that takes fewer.
inline void bring_difference(const chunk_classifier& c, running_difference& difference, int64_t start) {
    const broad_window_rows& rows = *c.rows;
    if (std::min<int64_t>(rows.region_size, rows.image.width + 2 - start) <
        2 * (start - difference.carried)) {
        difference = {static_cast<int64_t>(window_sum_before(rows, start) - c.max_black_sum), start};
    }
    for (; difference.carried < start; difference.carried += chunk) {
        const chunk_totals moved = totals_of_chunk(c.padded, difference.carried);
        difference.value += moved.entering - moved.leaving;
    }
}

// The word a chunk's sums give, a bit set for each white pixel, where its
// gray levels and bins leave it undecided (dark, a bit set for each pixel
// dark enough): white or as dark as its gray levels where the range of its
// sums lies on one side of the limit (every sum in a chunk lies between the
// one before it less all it drops and that one plus all it takes in), else
// from every sum. Then the difference is within 2^29 of 0 (chunk_totals),
// each sum's within 2^30: classify_chunk takes them in 32-bit lanes.
template <uint32_t (*classify_chunk)(const chunk_classifier&, int64_t, const uint8_t*, int64_t&)>
[[gnu::always_inline]] inline uint32_t word_from_sums(const chunk_classifier& c,
                                                      running_difference& difference, int64_t start,
                                                      const uint8_t* gray, uint32_t dark) {
    bring_difference(c, difference, start);
    difference.carried = start + chunk;
    const chunk_totals totals = totals_of_chunk(c.padded, start);
    const bool white = difference.value > totals.leaving;
    if (white || difference.value + totals.entering <= 0) {
        difference.value += totals.entering - totals.leaving;
        return white ? UINT32_MAX : ~dark;
    }
    return classify_chunk(c, start, gray, difference.value);
}

// The word of the 32 pixels gray[0 ... 31] from column start: none of them
// dark enough, or all their bins above the mean threshold, make it white,
// all below it as dark as their gray levels; else their sums decide.
template <uint32_t (*dark_chunk)(const chunk_classifier&, const uint8_t*),
          uint32_t (*classify_chunk)(const chunk_classifier&, int64_t, const uint8_t*, int64_t&)>
[[gnu::always_inline]] inline uint32_t word_of_chunk(const chunk_classifier& c,
                                                     running_difference& difference, int64_t start,
                                                     const uint8_t* gray) {
    const uint32_t dark = dark_chunk(c, gray);
    if (dark == 0) {
        return UINT32_MAX;
    }
    if (c.bin_ranges) {
        const uint8_t* range = c.bin_ranges + 2 * (start / chunk);
        if (range[0] > c.mean_threshold) {
            return UINT32_MAX;
        }
        if (range[1] < c.mean_threshold) {
            return ~dark;
        }
    }
    return word_from_sums<classify_chunk>(c, difference, start, gray, dark);
}

// Classifies the scan line line[0 ... width - 1] chunk by chunk into
// out_line, by the gray levels alone where gray_only (every bin of the scan
// line below the mean threshold), the last few pixels through a buffer;
// the spare bits are left to the caller.
template <uint32_t (*dark_chunk)(const chunk_classifier&, const uint8_t*),
          uint32_t (*classify_chunk)(const chunk_classifier&, int64_t, const uint8_t*, int64_t&)>
[[gnu::always_inline]] inline void classify_chunks(const chunk_classifier& c, const uint8_t* line,
                                                   int64_t width, bool gray_only, uint8_t* out_line) {
    running_difference difference = {static_cast<int64_t>(c.rows->sum_before - c.max_black_sum), 0};
    int64_t start = 0;
    for (; start + chunk <= width; start += chunk) {
        const uint32_t word =
            gray_only ? ~dark_chunk(c, line + start)
                      : word_of_chunk<dark_chunk, classify_chunk>(c, difference, start, line + start);
        std::memcpy(out_line + start / 8, &word, sizeof word);
    }
    if (start < width) {
        uint8_t gray[chunk];
        std::fill(gray, gray + chunk, uint8_t{255});
        std::copy(line + start, line + width, gray);
        const uint32_t word = gray_only
                                  ? ~dark_chunk(c, gray)
                                  : word_of_chunk<dark_chunk, classify_chunk>(c, difference, start, gray);
        std::memcpy(out_line + start / 8, &word, static_cast<size_t>((width - start + 7) / 8));
    }
}

// Four output bytes as a word in memory order.
inline uint32_t word_of_bytes(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// A bit set for each of the 32 pixels gray[0 ... 31] dark enough.
inline uint32_t dark_chunk_portable(const chunk_classifier& c, const uint8_t* gray) {
    i32x8 threshold = {};
    threshold += static_cast<int32_t>(c.gray_threshold);
    uint8_t bytes[chunk / lanes];
    for (int64_t b = 0; b < chunk / lanes; ++b) {
        u8x8 levels;
        std::memcpy(&levels, gray + lanes * b, sizeof levels);
        bytes[b] = static_cast<uint8_t>(~white_byte(__builtin_convertvector(levels, i32x8) <= threshold));
    }
    return word_of_bytes(bytes);
}

// The word of the 32 pixels gray[0 ... 31] from column start from their
// sums (word_from_sums); difference moves on past the chunk.
inline uint32_t classify_chunk_portable(const chunk_classifier& c, int64_t start, const uint8_t* gray,
                                        int64_t& difference) {
    i32x8 threshold = {};
    threshold += static_cast<int32_t>(c.gray_threshold);
    i32x8 carry = {};
    carry += static_cast<int32_t>(difference);
    uint8_t bytes[chunk / lanes];
    for (int64_t b = 0; b < chunk / lanes; ++b) {
        u32x8 entering;
        u32x8 leaving;
        load_entering(c.padded, start + lanes * b, entering);
        std::memcpy(&leaving, c.padded.padded + start + lanes * b, sizeof leaving);
        i32x8 differences = reinterpret_cast<i32x8>(entering - leaving);
        add_lanes_before(differences);
        differences += carry;
        carry = __builtin_shufflevector(differences, differences, 7, 7, 7, 7, 7, 7, 7, 7);
        u8x8 levels;
        std::memcpy(&levels, gray + lanes * b, sizeof levels);
        bytes[b] = white_byte((__builtin_convertvector(levels, i32x8) <= threshold) & (differences <= 0));
    }
    difference = carry[0];
    return word_of_bytes(bytes);
}

WIDE_VECTORS void classify_chunks_portable(const chunk_classifier& c, const uint8_t* line, int64_t width,
                                           bool gray_only, uint8_t* out_line) {
    classify_chunks<dark_chunk_portable, classify_chunk_portable>(c, line, width, gray_only, out_line);
}

#if ENTROSPLIT_X86_DISPATCH
[[gnu::target("avx2")]] inline uint32_t dark_chunk_avx2(const chunk_classifier& c, const uint8_t* gray) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(reverse_eights_avx2(dark_bytes_avx2(gray, c.gray_threshold))));
}

[[gnu::target("avx2")]] inline uint32_t classify_chunk_avx2(const chunk_classifier& c, int64_t start,
                                                            const uint8_t* gray, int64_t& difference) {
    const __m256i last = _mm256_set1_epi32(7);
    // differences <= 0, as 1 > differences.
    const __m256i one = _mm256_set1_epi32(1);
    __m256i carry = _mm256_set1_epi32(static_cast<int32_t>(difference));
    __m256i low_enough[chunk / lanes];
    for (int64_t b = 0; b < chunk / lanes; ++b) {
        const __m256i differences = _mm256_add_epi32(moved_avx2(c.padded, start + lanes * b), carry);
        carry = _mm256_permutevar8x32_epi32(differences, last);
        low_enough[b] = _mm256_cmpgt_epi32(one, differences);
    }
    difference = _mm256_cvtsi256_si32(carry);
    return white_word_avx2(dark_bytes_avx2(gray, c.gray_threshold), low_enough);
}

[[gnu::target("avx2")]] void classify_chunks_avx2(const chunk_classifier& c, const uint8_t* line,
                                                  int64_t width, bool gray_only, uint8_t* out_line) {
    classify_chunks<dark_chunk_avx2, classify_chunk_avx2>(c, line, width, gray_only, out_line);
}
#endif

}  // namespace

bool broad_path_holds(int32_t n) {
    return n > max_narrow_region_size && n <= max_region_size &&
           checked_reciprocal(static_cast<uint32_t>(window_area(n))) != 0.0;
}

bool allocate_broad_window_sums(broad_window_rows& rows, const scan_lines& image, int32_t n) {
    rows.image = image;
    rows.region_size = n;
    rows.reach = reach_of(image.width, n);
    rows.reciprocal = checked_reciprocal(static_cast<uint32_t>(window_area(n)));
    rows.padded.reset(new (std::nothrow) uint32_t[static_cast<size_t>(padded_length(image.width))]);
    return rows.padded != nullptr;
}

uint64_t broad_padded_bytes(uint64_t width) {
    const auto columns = static_cast<int64_t>(width);
    return static_cast<uint64_t>(padded_length(columns)) * sizeof(uint32_t);
}

void start_broad_window_sums(broad_window_rows& rows, const window_sum_rows& wide) {
    rows.next_row = wide.next_row;
    std::copy_n(wide.column_sums.get(), rows.image.width, rows.padded.get() + 2);
    repeat_borders(rows);
    rows.sum_before = window_sum_before(rows, 0);
}

WIDE_VECTORS void next_broad_pair_cells(broad_window_rows& rows, uint16_t* cells, uint8_t* bin_ranges) {
#if ENTROSPLIT_X86_DISPATCH
    if (__builtin_cpu_supports("avx2")) {
        if (rows.region_size > max_size_of_32_bit_sums) {
            broad_pair_cells_by_edges_avx2(rows, cells);
        } else {
            broad_pair_cells_avx2(rows, cells);
        }
        if (bin_ranges) {
            record_bin_ranges(cells, rows.image.width, bin_ranges);
        }
        slide_down(rows);
        return;
    }
#endif
    const int64_t width = rows.image.width;
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    double carry = static_cast<double>(prepare_scan_line(rows));
    const padded_line padded = padded_line_of(rows);
    f64x8 reciprocal = {};
    reciprocal += rows.reciprocal;
    for (int64_t j = 0; j < width; j += lanes) {
        f64x8 sums;
        window_sum_block(padded, j, carry, sums);
        // Exact for every sum of the window (checked_reciprocal), and
        // without contraction: no multiply-add here.
        const f64x8 means = sums * reciprocal;
        const u16x8 bins = __builtin_convertvector(__builtin_convertvector(means, i32x8), u16x8);
        u8x8 gray;
        load_gray(line, j, width, 0, gray);
        const u16x8 block = (__builtin_convertvector(gray, u16x8) << 8) | bins;
        std::memcpy(cells + j, &block, sizeof block);
    }
    if (bin_ranges) {
        record_bin_ranges(cells, width, bin_ranges);
    }
    slide_down(rows);
}

WIDE_VECTORS void next_broad_classified_line(broad_window_rows& rows, unsigned gray_threshold,
                                             uint64_t max_black_sum, const uint8_t* bin_ranges,
                                             uint8_t* out_line) {
    const int64_t width = rows.image.width;
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    const int64_t out_bytes = (width + 7) / 8;
    // The spare bits after the last pixel are 0.
    const auto last_byte_mask = static_cast<uint8_t>(0xFF00u >> (width % 8 == 0 ? 8 : width % 8));
    // Every sum of a bin above the mean threshold is above max_black_sum,
    // every sum of a bin below it at or below: a scan line whose bins all
    // lie above needs no sums, nor one whose bins all lie below, where the
    // gray levels alone decide. So with a large window, whose bins change
    // slowly down the page, do most scan lines; and so in the same way do
    // most runs of 32 pixels of the others.
    const uint64_t mean_threshold = max_black_sum / window_area(rows.region_size);
    const line_range range = bin_ranges ? line_range_of(bin_ranges, width) : line_range{0, 255};
    const chunk_classifier classifier = {&rows,          padded_line_of(rows), gray_threshold,
                                         mean_threshold, max_black_sum,        bin_ranges};
    const bool gray_only = range.highest < mean_threshold;
    if (!gray_only && (range.lowest > mean_threshold || darkest_level(line, width) > gray_threshold)) {
        // Blank scan lines, which have no pixel dark enough, need no sums
        // either.
        std::fill(out_line, out_line + out_bytes, uint8_t{0xFF});
    } else {
        if (!gray_only) {
            repeat_borders(rows);
        }
#if ENTROSPLIT_X86_DISPATCH
        if (__builtin_cpu_supports("avx2")) {
            classify_chunks_avx2(classifier, line, width, gray_only, out_line);
        } else {
            classify_chunks_portable(classifier, line, width, gray_only, out_line);
        }
#else
        classify_chunks_portable(classifier, line, width, gray_only, out_line);
#endif
    }
    out_line[out_bytes - 1] &= last_byte_mask;
    slide_down(rows);
}

}  // namespace entrosplit::detail
