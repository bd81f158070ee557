#include "narrow_windows.h"

#include "wide_vectors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#if ENTROSPLIT_X86_DISPATCH
#include <immintrin.h>
#endif

namespace entrosplit::detail {

namespace {

// GNU vector extensions, which GCC and Clang lower to whatever the target
// has: two SSE2 registers or one AVX2 register for eight 32-bit lanes.
// Helpers take vectors by reference, since passing a 32-byte vector by value
// would depend on whether AVX is enabled.
using i32x8 = int32_t __attribute__((vector_size(32)));
using u16x8 = uint16_t __attribute__((vector_size(16)));
using u8x8 = uint8_t __attribute__((vector_size(8)));
using f64x8 = double __attribute__((vector_size(64)));

constexpr int64_t lanes = 8;
// Pixels per classification step: four output bytes.
constexpr int64_t chunk = 32;
static_assert(pair_cell_padding == lanes);

// Column sums before the image's first column (two) and after its last
// (the window's reach and a whole chunk, so that vector loads never leave
// the array).
int64_t padded_length(int64_t width, int32_t n) {
    return width + n + chunk + 2;
}

const uint8_t* scan_line(const scan_lines& image, int64_t row) {
    return image.first_line + image.stride * std::clamp<int64_t>(row, 0, image.height - 1);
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
    const i32x8 zero = {};
    x += __builtin_shufflevector(x, zero, 8, 0, 1, 2, 3, 4, 5, 6);
    x += __builtin_shufflevector(x, zero, 8, 8, 0, 1, 2, 3, 4, 5);
    x += __builtin_shufflevector(x, zero, 8, 8, 8, 8, 0, 1, 2, 3);
    sums = x + carry;
    carry = __builtin_shufflevector(sums, sums, 7, 7, 7, 7, 7, 7, 7, 7);
}

// Eight gray levels from line[j ...], those past the width as filler.
void load_gray(const uint8_t* line, int64_t j, int64_t width, uint8_t filler, u8x8& gray) {
    if (j + lanes <= width) {
        std::memcpy(&gray, line + j, sizeof gray);
        return;
    }
    uint8_t tail[lanes];
    std::fill(tail, tail + lanes, filler);
    if (j < width) {
        std::copy(line + j, line + width, tail);
    }
    std::memcpy(&gray, tail, sizeof gray);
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

// Slides the column sums down one scan line: the window of scan line i + 1
// drops scan line i - 1 and takes in scan line i + n - 1, both clamped. The
// true sums fit 16 bits, so arithmetic modulo 2^16 gives them exactly.
WIDE_VECTORS void slide_down(narrow_window_rows& rows) {
    const int64_t row = rows.next_row++;
    if (rows.next_row == rows.image.height) {
        return;
    }
    const uint8_t* leaving = scan_line(rows.image, row - 1);
    const uint8_t* entering = scan_line(rows.image, row + rows.region_size - 1);
    if (leaving != entering) {
        uint16_t* column_sums = rows.padded.get() + 2;
        const int64_t width = rows.image.width;
        for (int64_t c = 0; c < width; ++c) {
            column_sums[c] = static_cast<uint16_t>(column_sums[c] + entering[c] - leaving[c]);
        }
    }
}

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

// What classifies a chunk of 32 pixels of one scan line.
struct chunk_classifier {
    const uint16_t* padded;
    int32_t region_size;
    unsigned gray_threshold;
    int32_t max_black_sum;
};

// Moves carry on past the chunk from column start without its sums: by the
// sum of the chunk's differences.
inline void skip_chunk(const chunk_classifier& c, int64_t start, i32x8& carry) {
    i32x8 total = {};
    for (int64_t j = start; j < start + chunk; j += lanes) {
        i32x8 entering;
        i32x8 leaving;
        load_column_sums(c.padded + j + c.region_size, entering);
        load_column_sums(c.padded + j, leaving);
        total += entering - leaving;
    }
    int32_t moved = 0;
    for (int k = 0; k < lanes; ++k) {
        moved += total[k];
    }
    carry += moved;
}

// The four output bytes of the 32 pixels gray[0 ... 31] from column start,
// as a word in memory order; a chunk with no pixel dark enough needs no
// sums.
inline uint32_t classify_chunk_portable(const chunk_classifier& c, int64_t start, const uint8_t* gray,
                                        i32x8& carry) {
    uint8_t darkest = 255;
    for (int64_t k = 0; k < chunk; ++k) {
        darkest = std::min(darkest, gray[k]);
    }
    if (darkest > c.gray_threshold) {
        skip_chunk(c, start, carry);
        return UINT32_MAX;
    }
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

// Classifies the scan line line[0 ... width - 1] chunk by chunk, carry
// starting at before, into out_line; the spare bits are left to the caller.
template <uint32_t (*classify_chunk)(const chunk_classifier&, int64_t, const uint8_t*, i32x8&)>
[[gnu::always_inline]] inline void classify_chunks(const chunk_classifier& c, const uint8_t* line,
                                                   int64_t width, int32_t before, uint8_t* out_line) {
    i32x8 carry = {};
    carry += before;
    int64_t start = 0;
    for (; start + chunk <= width; start += chunk) {
        const uint32_t word = classify_chunk(c, start, line + start, carry);
        std::memcpy(out_line + start / 8, &word, sizeof word);
    }
    if (start < width) {
        uint8_t gray[chunk];
        std::fill(gray, gray + chunk, uint8_t{255});
        std::copy(line + start, line + width, gray);
        const uint32_t word = classify_chunk(c, start, gray, carry);
        std::memcpy(out_line + start / 8, &word, static_cast<size_t>((width - start + 7) / 8));
    }
}

WIDE_VECTORS void classify_chunks_portable(const chunk_classifier& c, const uint8_t* line, int64_t width,
                                           int32_t before, uint8_t* out_line) {
    classify_chunks<classify_chunk_portable>(c, line, width, before, out_line);
}

#if ENTROSPLIT_X86_DISPATCH
// The same with AVX2 instructions: the comparisons narrowed to one byte
// per pixel, reversed within each group of eight so that the first pixel
// lands in the top bit, and gathered by one movemask.
[[gnu::target("avx2")]] inline uint32_t classify_chunk_avx2(const chunk_classifier& c, int64_t start,
                                                            const uint8_t* gray, i32x8& carry) {
    const __m256i levels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gray));
    const __m256i threshold = _mm256_set1_epi8(static_cast<char>(c.gray_threshold));
    const __m256i dark = _mm256_cmpeq_epi8(_mm256_min_epu8(levels, threshold), levels);
    if (_mm256_testz_si256(dark, dark)) {
        skip_chunk(c, start, carry);
        return UINT32_MAX;
    }
    // sums <= max_black_sum, as max_black_sum + 1 > sums (both below 2^25).
    const __m256i above_limit = _mm256_set1_epi32(c.max_black_sum + 1);
    __m256i low_enough[chunk / 8];
    for (int64_t b = 0; b < chunk / 8; ++b) {
        i32x8 sums;
        window_sum_block(c.padded, start + lanes * b, c.region_size, carry, sums);
        low_enough[b] = _mm256_cmpgt_epi32(above_limit, reinterpret_cast<__m256i>(sums));
    }
    // The packs interleave the 128-bit halves; the permutation puts the
    // 32-bit groups of four pixels back in column order.
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_packs_epi16(_mm256_packs_epi32(low_enough[0], low_enough[1]),
                                                       _mm256_packs_epi32(low_enough[2], low_enough[3])),
                                    _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m256i reverse_eights = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                                    6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i black = _mm256_shuffle_epi8(_mm256_and_si256(dark, packed), reverse_eights);
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(black));
}

[[gnu::target("avx2")]] void classify_chunks_avx2(const chunk_classifier& c, const uint8_t* line,
                                                  int64_t width, int32_t before, uint8_t* out_line) {
    classify_chunks<classify_chunk_avx2>(c, line, width, before, out_line);
}
#endif

bool bins_exact(uint32_t area, double reciprocal) {
    for (uint32_t bin = 0; bin < 256; ++bin) {
        const uint32_t lowest = bin * area;
        const uint32_t highest = bin == 255 ? lowest : lowest + area - 1;
        for (const uint32_t sum : {lowest, highest}) {
            if (static_cast<int32_t>(static_cast<double>(sum) * reciprocal) != static_cast<int32_t>(bin)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

mean_bin_scale scale_for_area(uint32_t area) {
    constexpr uint32_t max_area = max_narrow_region_size * max_narrow_region_size;
    if (area == 0 || area > max_area) {
        return {};
    }
    // 1 / area rounded to nearest may fall just below it, and then a sum
    // at the bottom of a bin lands in the bin below: the next double up
    // does not.
    double reciprocal = 1.0 / static_cast<double>(area);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (bins_exact(area, reciprocal)) {
            return {reciprocal, true};
        }
        reciprocal = std::nextafter(reciprocal, 1.0);
    }
    return {};
}

bool narrow_path_holds(int32_t n) {
    return n >= 1 && n <= max_narrow_region_size && scale_for_area(static_cast<uint32_t>(n * n)).exact;
}

bool allocate_narrow_window_sums(narrow_window_rows& rows, const scan_lines& image, int32_t n) {
    rows.image = image;
    rows.region_size = n;
    rows.reciprocal = scale_for_area(static_cast<uint32_t>(n * n)).reciprocal;
    rows.padded.reset(new (std::nothrow) uint16_t[static_cast<size_t>(padded_length(image.width, n))]);
    return rows.padded != nullptr;
}

void start_narrow_window_sums(narrow_window_rows& rows, const window_sum_rows& wide) {
    rows.next_row = wide.next_row;
    std::transform(wide.column_sums.get(), wide.column_sums.get() + rows.image.width, rows.padded.get() + 2,
                   [](uint32_t sum) { return static_cast<uint16_t>(sum); });
}

WIDE_VECTORS void next_narrow_window_sums(narrow_window_rows& rows, uint32_t* sums) {
    const int64_t width = rows.image.width;
    const uint16_t* padded = rows.padded.get();
    const int32_t before = prepare_scan_line(rows);
    i32x8 carry = {};
    carry += before;
    for (int64_t j = 0; j < width; j += lanes) {
        i32x8 block;
        window_sum_block(padded, j, rows.region_size, carry, block);
        std::memcpy(sums + j, &block, static_cast<size_t>(std::min(lanes, width - j)) * sizeof *sums);
    }
    slide_down(rows);
}

WIDE_VECTORS void next_pair_cells(narrow_window_rows& rows, uint16_t* cells) {
    const int64_t width = rows.image.width;
    const uint16_t* padded = rows.padded.get();
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    const int32_t before = prepare_scan_line(rows);
    i32x8 carry = {};
    carry += before;
    f64x8 reciprocal = {};
    reciprocal += rows.reciprocal;
    for (int64_t j = 0; j < width; j += lanes) {
        i32x8 sums;
        window_sum_block(padded, j, rows.region_size, carry, sums);
        // Exact for every sum of the window (scale_for_area), and without
        // contraction: no multiply-add here.
        const f64x8 means = __builtin_convertvector(sums, f64x8) * reciprocal;
        const u16x8 bins = __builtin_convertvector(__builtin_convertvector(means, i32x8), u16x8);
        u8x8 gray;
        load_gray(line, j, width, 0, gray);
        const u16x8 block = (__builtin_convertvector(gray, u16x8) << 8) | bins;
        std::memcpy(cells + j, &block, sizeof block);
    }
    slide_down(rows);
}

WIDE_VECTORS void next_classified_line(narrow_window_rows& rows, unsigned gray_threshold,
                                       uint32_t max_black_sum, uint8_t* out_line) {
    const int64_t width = rows.image.width;
    const uint8_t* line = rows.image.first_line + rows.next_row * rows.image.stride;
    const int64_t out_bytes = (width + 7) / 8;
    // The spare bits after the last pixel are 0.
    const auto last_byte_mask = static_cast<uint8_t>(0xFF00u >> (width % 8 == 0 ? 8 : width % 8));
    // Blank scan lines, which have no pixel dark enough, need no sums.
    if (*std::min_element(line, line + width) > gray_threshold) {
        std::fill(out_line, out_line + out_bytes, uint8_t{0xFF});
    } else {
        const chunk_classifier classifier = {rows.padded.get(), rows.region_size, gray_threshold,
                                             static_cast<int32_t>(max_black_sum)};
        const int32_t before = prepare_scan_line(rows);
#if ENTROSPLIT_X86_DISPATCH
        if (__builtin_cpu_supports("avx2")) {
            classify_chunks_avx2(classifier, line, width, before, out_line);
        } else {
            classify_chunks_portable(classifier, line, width, before, out_line);
        }
#else
        classify_chunks_portable(classifier, line, width, before, out_line);
#endif
    }
    out_line[out_bytes - 1] &= last_byte_mask;
    slide_down(rows);
}

}  // namespace entrosplit::detail
