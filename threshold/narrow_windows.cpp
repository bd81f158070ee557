#include "narrow_windows.h"

#include "lane_vectors.h"
#include "wide_vectors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#if ENTROSPLIT_X86_DISPATCH
#include <immintrin.h>
#endif
#if ENTROSPLIT_WASM_SIMD
#include <wasm_simd128.h>
#endif

namespace entrosplit::detail {

namespace {

static_assert(pair_cell_padding == lanes);

// Column sums before the image's first column (two) and after its last
// (the window's reach and a whole chunk, so that vector loads never leave
// the array).
int64_t padded_length(int64_t width, int32_t n) {
    return width + n + chunk + 2;
}

void load_column_sums(const uint16_t* from, i32x8& sums) {
    u16x8 narrow;
    std::memcpy(&narrow, from, sizeof narrow);
    sums = __builtin_convertvector(narrow, i32x8);
}

// The window sums of eight consecutive columns j ... j + 7, given in carry
// the sum of column j - 1 (broadcast), which it leaves as that of j + 7.
// Each column's sum is the previous one plus padded[j + n] - padded[j]:
// a prefix sum of the differences, in three shift-and-add steps.
void window_sum_block(const uint16_t* padded, int64_t j, int32_t n, i32x8& carry, i32x8& sums) {
    i32x8 entering;
    i32x8 leaving;
    load_column_sums(padded + j + n, entering);
    load_column_sums(padded + j, leaving);
    i32x8 x = entering - leaving;
    add_lanes_before(x);
    sums = x + carry;
    carry = __builtin_shufflevector(sums, sums, 7, 7, 7, 7, 7, 7, 7, 7);
}

// Repeats the first and last column sums into the padding and returns the
// sum "of column -1", padded[0 ... n - 1], from which column 0's follows.
int32_t prepare_scan_line(narrow_window_rows& rows) {
    uint16_t* padded = rows.padded.get();
    const int64_t width = rows.image.width;
    padded[0] = padded[1] = padded[2];
    std::fill(padded + width + 2, padded + padded_length(width, rows.region_size), padded[width + 1]);
    int32_t before = 0;
    for (int32_t k = 0; k < rows.region_size; ++k) {
        before += padded[k];
    }
    return before;
}

// Moves on to the next scan line's column sums.
WIDE_VECTORS void slide_down(narrow_window_rows& rows) {
    slide_column_sums(rows.image, rows.next_row++, rows.region_size, rows.padded.get() + 2);
}

// What classifies a chunk of 32 pixels of one scan line.
struct chunk_classifier {
    const uint16_t* padded;
    int32_t region_size;
    unsigned gray_threshold;
    int32_t max_black_sum;
    unsigned mean_threshold;
    // Per chunk the lowest and the highest mean bin, or null.
    const uint8_t* bin_ranges;
};

// Moves carry, the window sum of column carried - 1, on to that of column
// start - 1: by the differences of the columns between, or, when there are
// more of them than the window is wide, summed afresh.
inline void bring_carry(const chunk_classifier& c, int64_t& carried, int64_t start, i32x8& carry) {
    if (carried == start) {
        return;
    }
    int32_t sum = 0;
    if (start - carried <= c.region_size) {
        sum = carry[0];
        for (int64_t p = carried; p < start; ++p) {
            sum += int32_t{c.padded[p + c.region_size]} - int32_t{c.padded[p]};
        }
    } else {
        for (int64_t p = start; p < start + c.region_size; ++p) {
            sum += c.padded[p];
        }
    }
    carry = i32x8{} + sum;
    carried = start;
}

#if !ENTROSPLIT_WASM_SIMD
// Packs eight flags of 0 or 1 into one byte, the first flag in the most
// significant bit: the multiplication moves flag k to bit 63 - k.
uint8_t pack_flags(const u8x8& flags) {
    uint64_t word;
    std::memcpy(&word, &flags, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return static_cast<uint8_t>((word * 0x8040201008040201u) >> 56);
}

// The four output bytes of the 32 pixels gray[0 ... 31] as a word in
// memory order, a bit set for each pixel no darker than the gray threshold:
// what the chunk is when every window's mean is at or below the mean one.
inline uint32_t dark_chunk_portable(const chunk_classifier& c, const uint8_t* gray) {
    u8x8 threshold = {};
    threshold += static_cast<uint8_t>(c.gray_threshold);
    uint8_t bytes[chunk / 8];
    for (int64_t b = 0; b < chunk / 8; ++b) {
        u8x8 levels;
        std::memcpy(&levels, gray + lanes * b, sizeof levels);
        // The comparison gives -1 or 0; its negation the flag.
        bytes[b] = pack_flags(-reinterpret_cast<u8x8>(levels <= threshold));
    }
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The four output bytes of the 32 pixels gray[0 ... 31] from column start,
// from their window sums, as a word in memory order; carry moves on past
// the chunk.
inline uint32_t classify_chunk_portable(const chunk_classifier& c, int64_t start, const uint8_t* gray,
                                        i32x8& carry) {
    i32x8 limit = {};
    limit += c.max_black_sum;
    i32x8 threshold = {};
    threshold += static_cast<int32_t>(c.gray_threshold);
    uint8_t bytes[chunk / 8];
    for (int64_t b = 0; b < chunk / 8; ++b) {
        i32x8 sums;
        window_sum_block(c.padded, start + lanes * b, c.region_size, carry, sums);
        u8x8 levels;
        std::memcpy(&levels, gray + lanes * b, sizeof levels);
        const i32x8 black = (__builtin_convertvector(levels, i32x8) <= threshold) & (sums <= limit);
        // black is -1 or 0, so black + 1 is the white flag.
        bytes[b] = pack_flags(__builtin_convertvector(black + 1, u8x8));
    }
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

#endif

// Classifies the scan line line[0 ... width - 1] chunk by chunk, carry
// starting at before, into out_line; the spare bits are left to the caller.
// A chunk with no pixel dark enough needs no sums, nor one whose mean bins
// (from the first pass) all lie above the mean threshold, all white, or all
// below it, where the gray levels alone decide; the carry catches up only
// where sums are needed.
template <uint32_t (*dark_chunk)(const chunk_classifier&, const uint8_t*),
          uint32_t (*classify_chunk)(const chunk_classifier&, int64_t, const uint8_t*, i32x8&)>
[[gnu::always_inline]] inline void classify_chunks(const chunk_classifier& c, const uint8_t* line,
                                                   int64_t width, int32_t before, uint8_t* out_line) {
    i32x8 carry = {};
    carry += before;
    int64_t carried = 0;
    const auto word_of = [&](int64_t start, const uint8_t* gray) {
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
        bring_carry(c, carried, start, carry);
        carried = start + chunk;
        return classify_chunk(c, start, gray, carry);
    };
    int64_t start = 0;
    for (; start + chunk <= width; start += chunk) {
        const uint32_t word = word_of(start, line + start);
        std::memcpy(out_line + start / 8, &word, sizeof word);
    }
    if (start < width) {
        uint8_t gray[chunk];
        std::fill(gray, gray + chunk, uint8_t{255});
        std::copy(line + start, line + width, gray);
        const uint32_t word = word_of(start, gray);
        std::memcpy(out_line + start / 8, &word, static_cast<size_t>((width - start + 7) / 8));
    }
}

#if !ENTROSPLIT_WASM_SIMD
WIDE_VECTORS void classify_chunks_portable(const chunk_classifier& c, const uint8_t* line, int64_t width,
                                           int32_t before, uint8_t* out_line) {
    classify_chunks<dark_chunk_portable, classify_chunk_portable>(c, line, width, before, out_line);
}
#endif

// The lowest and highest mean bin of each chunk of a scan line's pair
// cells, into ranges.
inline void record_bin_ranges_portable(const uint16_t* cells, int64_t width, uint8_t* ranges) {
    for (int64_t start = 0; start < width; start += chunk) {
        uint8_t lowest = 255;
        uint8_t highest = 0;
        for (int64_t j = start; j < std::min(start + chunk, width); ++j) {
            const auto bin = static_cast<uint8_t>(cells[j]);
            lowest = std::min(lowest, bin);
            highest = std::max(highest, bin);
        }
        ranges[2 * (start / chunk)] = lowest;
        ranges[2 * (start / chunk) + 1] = highest;
    }
}

#if ENTROSPLIT_X86_DISPATCH
// The same with AVX2 instructions.
[[gnu::target("avx2")]] inline uint32_t dark_chunk_avx2(const chunk_classifier& c, const uint8_t* gray) {
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(reverse_eights_avx2(dark_bytes_avx2(gray, c.gray_threshold))));
}

[[gnu::target("avx2")]] inline uint32_t classify_chunk_avx2(const chunk_classifier& c, int64_t start,
                                                            const uint8_t* gray, i32x8& carry) {
    // sums <= max_black_sum, as max_black_sum + 1 > sums (both below 2^25).
    const __m256i above_limit = _mm256_set1_epi32(c.max_black_sum + 1);
    __m256i low_enough[chunk / 8];
    for (int64_t b = 0; b < chunk / 8; ++b) {
        i32x8 sums;
        window_sum_block(c.padded, start + lanes * b, c.region_size, carry, sums);
        low_enough[b] = _mm256_cmpgt_epi32(above_limit, reinterpret_cast<__m256i>(sums));
    }
    return white_word_avx2(dark_bytes_avx2(gray, c.gray_threshold), low_enough);
}

[[gnu::target("avx2")]] void classify_chunks_avx2(const chunk_classifier& c, const uint8_t* line,
                                                  int64_t width, int32_t before, uint8_t* out_line) {
    classify_chunks<dark_chunk_avx2, classify_chunk_avx2>(c, line, width, before, out_line);
}

// The lowest and highest of the sixteen bins in the low bytes of cells.
[[gnu::target("avx2")]] inline void bin_range_avx2(__m256i lowest, __m256i highest, uint8_t* range) {
    const __m128i low = _mm_min_epu16(_mm256_castsi256_si128(lowest), _mm256_extracti128_si256(lowest, 1));
    const __m128i high = _mm_max_epu16(_mm256_castsi256_si128(highest), _mm256_extracti128_si256(highest, 1));
    range[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(low)));
    // The highest bin is 255 less the lowest of 255 less each.
    range[1] = static_cast<uint8_t>(
        255 - _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_sub_epi16(_mm_set1_epi16(255), high))));
}

[[gnu::target("avx2")]] void record_bin_ranges_avx2(const uint16_t* cells, int64_t width, uint8_t* ranges) {
    const __m256i bin_mask = _mm256_set1_epi16(0xFF);
    int64_t start = 0;
    for (; start + chunk <= width; start += chunk) {
        const __m256i first =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + start)), bin_mask);
        const __m256i second = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + start + chunk / 2)), bin_mask);
        bin_range_avx2(_mm256_min_epu16(first, second), _mm256_max_epu16(first, second),
                       ranges + 2 * (start / chunk));
    }
    if (start < width) {
        record_bin_ranges_portable(cells + start, width - start, ranges + 2 * (start / chunk));
    }
}
#endif

#if ENTROSPLIT_WASM_SIMD
// The same in WebAssembly SIMD, which has 128-bit vectors only: the window
// sums four columns a vector, sixteen a step, so that the carry waits on
// one addition per sixteen columns, and the flags gathered by bitmask.

// Each lane plus all the lanes before it.
inline v128_t add_lanes_before_wasm(v128_t x) {
    const v128_t zero = wasm_i32x4_splat(0);
    x = wasm_i32x4_add(x, wasm_i32x4_shuffle(zero, x, 0, 4, 5, 6));
    return wasm_i32x4_add(x, wasm_i32x4_shuffle(zero, x, 0, 1, 4, 5));
}

inline v128_t last_lane_wasm(v128_t x) {
    return wasm_i32x4_shuffle(x, x, 3, 3, 3, 3);
}

// The window sums of the sixteen columns j ... j + 15 into sums, carry the
// sum of column j - 1 in every lane, which it leaves as that of j + 15.
inline void sixteen_window_sums_wasm(const uint16_t* padded, int32_t j, int32_t n, v128_t& carry,
                                     v128_t* sums) {
    v128_t moved[4];
    for (int32_t k = 0; k < 4; ++k) {
        moved[k] = add_lanes_before_wasm(wasm_i32x4_sub(wasm_u32x4_load16x4(padded + j + n + 4 * k),
                                                        wasm_u32x4_load16x4(padded + j + 4 * k)));
    }
    for (int32_t k = 1; k < 4; ++k) {
        moved[k] = wasm_i32x4_add(moved[k], last_lane_wasm(moved[k - 1]));
    }
    for (int32_t k = 0; k < 4; ++k) {
        sums[k] = wasm_i32x4_add(moved[k], carry);
    }
    carry = last_lane_wasm(sums[3]);
}

// Sixteen flags of -1 or 0 as sixteen bits, the first flag of each eight in
// the top bit of its byte.
inline uint32_t gather_flags_wasm(v128_t flags) {
    return wasm_i8x16_bitmask(
        wasm_i8x16_shuffle(flags, flags, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
}

inline v128_t dark_bytes_wasm(const chunk_classifier& c, const uint8_t* gray) {
    return wasm_u8x16_le(wasm_v128_load(gray), wasm_u8x16_splat(static_cast<uint8_t>(c.gray_threshold)));
}

inline uint32_t dark_chunk_wasm(const chunk_classifier& c, const uint8_t* gray) {
    return gather_flags_wasm(dark_bytes_wasm(c, gray)) | gather_flags_wasm(dark_bytes_wasm(c, gray + 16))
                                                             << 16;
}

inline uint32_t classify_chunk_wasm(const chunk_classifier& c, int64_t start, const uint8_t* gray,
                                    i32x8& carry) {
    const v128_t limit = wasm_i32x4_splat(c.max_black_sum);
    v128_t carried = wasm_i32x4_splat(carry[0]);
    uint32_t black = 0;
    for (int32_t half = 0; half < 2; ++half) {
        v128_t sums[4];
        sixteen_window_sums_wasm(c.padded, static_cast<int32_t>(start) + 16 * half, c.region_size, carried,
                                 sums);
        // The comparisons' -1 and 0 survive the saturating narrowing.
        const v128_t low_enough = wasm_i8x16_narrow_i16x8(
            wasm_i16x8_narrow_i32x4(wasm_i32x4_le(sums[0], limit), wasm_i32x4_le(sums[1], limit)),
            wasm_i16x8_narrow_i32x4(wasm_i32x4_le(sums[2], limit), wasm_i32x4_le(sums[3], limit)));
        black |= gather_flags_wasm(wasm_v128_and(dark_bytes_wasm(c, gray + 16 * half), low_enough))
                 << (16 * half);
    }
    carry = i32x8{} + wasm_i32x4_extract_lane(carried, 0);
    return ~black;
}

void classify_chunks_wasm(const chunk_classifier& c, const uint8_t* line, int64_t width, int32_t before,
                          uint8_t* out_line) {
    classify_chunks<dark_chunk_wasm, classify_chunk_wasm>(c, line, width, before, out_line);
}

void record_bin_ranges_wasm(const uint16_t* cells, int64_t width, uint8_t* ranges) {
    const v128_t bin_mask = wasm_i16x8_splat(0xFF);
    int64_t start = 0;
    for (; start + chunk <= width; start += chunk) {
        v128_t bins[4];
        for (int64_t k = 0; k < 4; ++k) {
            bins[k] = wasm_v128_and(wasm_v128_load(cells + start + 8 * k), bin_mask);
        }
        const v128_t lowest =
            wasm_u16x8_min(wasm_u16x8_min(bins[0], bins[1]), wasm_u16x8_min(bins[2], bins[3]));
        const v128_t highest =
            wasm_u16x8_max(wasm_u16x8_max(bins[0], bins[1]), wasm_u16x8_max(bins[2], bins[3]));
        // The lowest bins in bytes 0-7, 255 less the highest in bytes 8-15:
        // one reduction by the lowest within each eight finds both.
        v128_t both = wasm_u8x16_narrow_i16x8(lowest, wasm_i16x8_sub(bin_mask, highest));
        both = wasm_u8x16_min(
            both, wasm_i8x16_shuffle(both, both, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11));
        both = wasm_u8x16_min(
            both, wasm_i8x16_shuffle(both, both, 2, 3, 0, 1, 2, 3, 0, 1, 10, 11, 8, 9, 10, 11, 8, 9));
        both = wasm_u8x16_min(both,
                              wasm_i8x16_shuffle(both, both, 1, 0, 1, 0, 1, 0, 1, 0, 9, 8, 9, 8, 9, 8, 9, 8));
        ranges[2 * (start / chunk)] = wasm_u8x16_extract_lane(both, 0);
        ranges[2 * (start / chunk) + 1] = static_cast<uint8_t>(255 - wasm_u8x16_extract_lane(both, 8));
    }
    if (start < width) {
        record_bin_ranges_portable(cells + start, width - start, ranges + 2 * (start / chunk));
    }
}
#endif

template <typename real>
bool bins_exact(uint32_t area, real reciprocal) {
    for (uint64_t bin = 0; bin < 256; ++bin) {
        const uint64_t lowest = bin * area;
        const uint64_t highest = bin == 255 ? lowest : lowest + area - 1;
        for (const uint64_t sum : {lowest, highest}) {
            if (static_cast<int32_t>(static_cast<real>(sum) * reciprocal) != static_cast<int32_t>(bin)) {
                return false;
            }
        }
    }
    return true;
}

// 1 / area rounded to nearest may fall just below it, and then a sum at the
// bottom of a bin lands in the bin below: the next one up does not. Zero
// when neither holds.
template <typename real>
real exact_reciprocal(uint32_t area) {
    real reciprocal = real{1} / static_cast<real>(area);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (bins_exact(area, reciprocal)) {
            return reciprocal;
        }
        reciprocal = std::nextafter(reciprocal, real{1});
    }
    return real{0};
}

// The pair cells of one scan line, the mean bins taken in real arithmetic
// with the checked reciprocal.
template <typename real, typename real_x8>
[[gnu::always_inline]] inline void pair_cells_of_line(narrow_window_rows& rows, real reciprocal_value,
                                                      uint16_t* cells) {
    const int64_t width = rows.image.width;
    const uint16_t* padded = rows.padded.get();
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    const int32_t before = prepare_scan_line(rows);
    i32x8 carry = {};
    carry += before;
    real_x8 reciprocal = {};
    reciprocal += reciprocal_value;
    for (int64_t j = 0; j < width; j += lanes) {
        i32x8 sums;
        window_sum_block(padded, j, rows.region_size, carry, sums);
        // Exact for every sum of the window (scale_for_area), and without
        // contraction: no multiply-add here.
        const real_x8 means = __builtin_convertvector(sums, real_x8) * reciprocal;
        const u16x8 bins = __builtin_convertvector(__builtin_convertvector(means, i32x8), u16x8);
        u8x8 gray;
        load_gray(line, j, width, 0, gray);
        const u16x8 block = (__builtin_convertvector(gray, u16x8) << 8) | bins;
        std::memcpy(cells + j, &block, sizeof block);
    }
}

#if ENTROSPLIT_X86_DISPATCH
// Eight 16-bit column sums from memory, widened.
[[gnu::target("avx2")]] inline __m256i column_sums_avx2(const uint16_t* from) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}

// Each lane plus all the lanes before it: within each half by two byte
// shifts, then the low half's total into every lane of the high half.
[[gnu::target("avx2")]] inline __m256i add_lanes_before_avx2(__m256i x) {
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    const __m256i half_totals = _mm256_shuffle_epi32(x, 0xFF);
    return _mm256_add_epi32(x, _mm256_permute2x128_si256(half_totals, half_totals, 0x08));
}

// The differences of column sums for columns j ... j + 7, their prefix.
[[gnu::target("avx2")]] inline __m256i moved_avx2(const uint16_t* padded, int64_t j, int32_t n) {
    return add_lanes_before_avx2(
        _mm256_sub_epi32(column_sums_avx2(padded + j + n), column_sums_avx2(padded + j)));
}

// The pair cells of sixteen pixels from column j, gray[0 ... 15] their
// levels, in the same arithmetic as pair_cells_of_line<float>: sixteen
// columns a step, the second block's prefix taking the first's total before
// the carry is added, so that the carry waits on one addition per sixteen.
[[gnu::target("avx2")]] inline void sixteen_cells_avx2(const uint16_t* padded, int64_t j, int32_t n,
                                                       const uint8_t* gray, __m256 reciprocal, __m256i& carry,
                                                       uint16_t* cells) {
    const __m256i last = _mm256_set1_epi32(7);
    const __m256i first_moved = moved_avx2(padded, j, n);
    const __m256i second_moved =
        _mm256_add_epi32(moved_avx2(padded, j + lanes, n), _mm256_permutevar8x32_epi32(first_moved, last));
    const __m256i first = _mm256_add_epi32(first_moved, carry);
    const __m256i second = _mm256_add_epi32(second_moved, carry);
    carry = _mm256_permutevar8x32_epi32(second, last);
    const __m256i first_bins = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(first), reciprocal));
    const __m256i second_bins = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(second), reciprocal));
    store_sixteen_cells(first_bins, second_bins, gray, cells);
}

[[gnu::target("avx2")]] void pair_cells_of_line_avx2(narrow_window_rows& rows, uint16_t* cells) {
    const int64_t width = rows.image.width;
    const uint16_t* padded = rows.padded.get();
    const int32_t n = rows.region_size;
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    __m256i carry = _mm256_set1_epi32(prepare_scan_line(rows));
    const __m256 reciprocal = _mm256_set1_ps(rows.scale.single_reciprocal);
    int64_t j = 0;
    for (; j + 2 * lanes <= width; j += 2 * lanes) {
        sixteen_cells_avx2(padded, j, n, line + j, reciprocal, carry, cells + j);
    }
    // The last few pixels through buffers, so that no load leaves the scan
    // line and no store the cells' padding.
    if (j < width) {
        uint8_t gray[2 * lanes] = {};
        uint16_t tail[2 * lanes];
        std::copy(line + j, line + width, gray);
        sixteen_cells_avx2(padded, j, n, gray, reciprocal, carry, tail);
        std::copy(tail, tail + (width - j), cells + j);
    }
}
#endif

#if ENTROSPLIT_WASM_SIMD
// The same in WebAssembly SIMD, sixteen columns a step.
inline void sixteen_cells_wasm(const uint16_t* padded, int32_t j, int32_t n, const uint8_t* gray,
                               v128_t reciprocal, v128_t& carry, uint16_t* cells) {
    v128_t sums[4];
    sixteen_window_sums_wasm(padded, j, n, carry, sums);
    v128_t bins[4];
    for (int32_t k = 0; k < 4; ++k) {
        bins[k] = wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_mul(wasm_f32x4_convert_i32x4(sums[k]), reciprocal));
    }
    const v128_t levels = wasm_v128_load(gray);
    wasm_v128_store(cells, wasm_v128_or(wasm_i16x8_shl(wasm_u16x8_extend_low_u8x16(levels), 8),
                                        wasm_u16x8_narrow_i32x4(bins[0], bins[1])));
    wasm_v128_store(cells + 8, wasm_v128_or(wasm_i16x8_shl(wasm_u16x8_extend_high_u8x16(levels), 8),
                                            wasm_u16x8_narrow_i32x4(bins[2], bins[3])));
}

void pair_cells_of_line_wasm(narrow_window_rows& rows, uint16_t* cells) {
    const auto width = static_cast<int32_t>(rows.image.width);
    const uint16_t* padded = rows.padded.get();
    const int32_t n = rows.region_size;
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    v128_t carry = wasm_i32x4_splat(prepare_scan_line(rows));
    const v128_t reciprocal = wasm_f32x4_splat(rows.scale.single_reciprocal);
    int32_t j = 0;
    for (; j + 2 * lanes <= width; j += 2 * lanes) {
        sixteen_cells_wasm(padded, j, n, line + j, reciprocal, carry, cells + j);
    }
    if (j < width) {
        uint8_t gray[2 * lanes] = {};
        uint16_t tail[2 * lanes];
        std::copy(line + j, line + width, gray);
        sixteen_cells_wasm(padded, j, n, gray, reciprocal, carry, tail);
        std::copy(tail, tail + (width - j), cells + j);
    }
}
#endif

}  // namespace

mean_bin_scale scale_for_area(uint32_t area) {
    constexpr uint32_t max_area = max_narrow_region_size * max_narrow_region_size;
    if (area == 0 || area > max_area) {
        return {};
    }
    mean_bin_scale scale;
    scale.reciprocal = exact_reciprocal<double>(area);
    scale.exact = scale.reciprocal != 0.0;
    scale.single_reciprocal = exact_reciprocal<float>(area);
    scale.single_exact = scale.single_reciprocal != 0.0f;
    return scale;
}

double checked_reciprocal(uint32_t area) {
    return area == 0 ? 0.0 : exact_reciprocal<double>(area);
}

bool narrow_path_holds(int32_t n) {
    return n >= 1 && n <= max_narrow_region_size && scale_for_area(static_cast<uint32_t>(n * n)).exact;
}

bool allocate_narrow_window_sums(narrow_window_rows& rows, const scan_lines& image, int32_t n) {
    rows.image = image;
    rows.region_size = n;
    rows.scale = scale_for_area(static_cast<uint32_t>(n * n));
    rows.padded.reset(new (std::nothrow) uint16_t[static_cast<size_t>(padded_length(image.width, n))]);
    return rows.padded != nullptr;
}

void start_narrow_window_sums(narrow_window_rows& rows, const window_sum_rows& wide) {
    rows.next_row = wide.next_row;
    std::transform(wide.column_sums.get(), wide.column_sums.get() + rows.image.width, rows.padded.get() + 2,
                   [](uint32_t sum) { return static_cast<uint16_t>(sum); });
}

void record_bin_ranges(const uint16_t* cells, int64_t width, uint8_t* ranges) {
#if ENTROSPLIT_X86_DISPATCH
    if (__builtin_cpu_supports("avx2")) {
        record_bin_ranges_avx2(cells, width, ranges);
        return;
    }
#endif
#if ENTROSPLIT_WASM_SIMD
    record_bin_ranges_wasm(cells, width, ranges);
#else
    record_bin_ranges_portable(cells, width, ranges);
#endif
}

WIDE_VECTORS void next_pair_cells(narrow_window_rows& rows, uint16_t* cells, uint8_t* bin_ranges) {
    if (!rows.scale.single_exact) {
        pair_cells_of_line<double, f64x8>(rows, rows.scale.reciprocal, cells);
    } else {
#if ENTROSPLIT_X86_DISPATCH
        if (__builtin_cpu_supports("avx2")) {
            pair_cells_of_line_avx2(rows, cells);
        } else {
            pair_cells_of_line<float, f32x8>(rows, rows.scale.single_reciprocal, cells);
        }
#elif ENTROSPLIT_WASM_SIMD
        pair_cells_of_line_wasm(rows, cells);
#else
        pair_cells_of_line<float, f32x8>(rows, rows.scale.single_reciprocal, cells);
#endif
    }
    if (bin_ranges) {
        record_bin_ranges(cells, rows.image.width, bin_ranges);
    }
    slide_down(rows);
}

WIDE_VECTORS void next_classified_line(narrow_window_rows& rows, unsigned gray_threshold,
                                       uint32_t max_black_sum, const uint8_t* bin_ranges, uint8_t* out_line) {
    const int64_t width = rows.image.width;
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    const int64_t out_bytes = (width + 7) / 8;
    // The spare bits after the last pixel are 0.
    const auto last_byte_mask = static_cast<uint8_t>(0xFF00u >> (width % 8 == 0 ? 8 : width % 8));
    // Blank scan lines, which have no pixel dark enough, need no sums.
    if (darkest_level(line, width) > gray_threshold) {
        std::fill(out_line, out_line + out_bytes, uint8_t{0xFF});
    } else {
        const auto area = static_cast<uint32_t>(rows.region_size * rows.region_size);
        const chunk_classifier classifier = {rows.padded.get(),    rows.region_size,
                                             gray_threshold,       static_cast<int32_t>(max_black_sum),
                                             max_black_sum / area, bin_ranges};
        const int32_t before = prepare_scan_line(rows);
#if ENTROSPLIT_X86_DISPATCH
        if (__builtin_cpu_supports("avx2")) {
            classify_chunks_avx2(classifier, line, width, before, out_line);
        } else {
            classify_chunks_portable(classifier, line, width, before, out_line);
        }
#elif ENTROSPLIT_WASM_SIMD
        classify_chunks_wasm(classifier, line, width, before, out_line);
#else
        classify_chunks_portable(classifier, line, width, before, out_line);
#endif
    }
    out_line[out_bytes - 1] &= last_byte_mask;
    slide_down(rows);
}

}  // namespace entrosplit::detail
