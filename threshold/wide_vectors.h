// The hot loops, compiled for the baseline instruction set and for AVX2,
// the processor choosing at run time. Both compute the same integers and
// IEEE doubles (no contraction into fused multiply-adds), so the result
// does not depend on the machine. ENTROSPLIT_BASELINE_ONLY builds the
// baseline code alone, so that the tests can hold it to the same results
// on a machine that would pick AVX2.
#pragma once

// WebAssembly has one vector width, SIMD128, which the page's engine is
// built for: its own lowering where the generic vector code maps poorly.
#if defined(__wasm_simd128__)
#define ENTROSPLIT_WASM_SIMD 1
#else
#define ENTROSPLIT_WASM_SIMD 0
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ENTROSPLIT_BASELINE_ONLY)
#define ENTROSPLIT_X86_DISPATCH 1
#define WIDE_VECTORS [[gnu::target_clones("avx2", "default")]]
#else
#define ENTROSPLIT_X86_DISPATCH 0
#define WIDE_VECTORS
#endif

#if ENTROSPLIT_X86_DISPATCH
#include <immintrin.h>

#include <cstdint>

namespace entrosplit::detail {

// Sixteen pair cells (gray level in the high byte, mean bin in the low) from
// the bins of columns 0-7 and 8-15, as 32-bit lanes, and sixteen gray levels.
[[gnu::target("avx2")]] inline void store_sixteen_cells(__m256i first_bins, __m256i second_bins,
                                                        const uint8_t* gray, uint16_t* cells) {
    // The pack interleaves the halves of its two operands; the permutation
    // puts the sixteen bins back in column order.
    const __m256i bins = _mm256_permute4x64_epi64(_mm256_packus_epi32(first_bins, second_bins), 0xD8);
    const __m256i levels = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gray)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells),
                        _mm256_or_si256(_mm256_slli_epi16(levels, 8), bins));
}

// Gray levels to output bits with AVX2 instructions: the comparisons
// narrowed to one byte per pixel, reversed within each group of eight so
// that the first pixel lands in the top bit, and gathered by one movemask.
[[gnu::target("avx2")]] inline __m256i reverse_eights_avx2(__m256i bytes) {
    const __m256i reverse_eights = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                                    6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    return _mm256_shuffle_epi8(bytes, reverse_eights);
}

// -1 for each of the 32 gray levels at or below gray_threshold, else 0.
[[gnu::target("avx2")]] inline __m256i dark_bytes_avx2(const uint8_t* gray, unsigned gray_threshold) {
    const __m256i levels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gray));
    const __m256i threshold = _mm256_set1_epi8(static_cast<char>(gray_threshold));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(levels, threshold), levels);
}

// The four output bytes of 32 pixels as a word in memory order, a bit set
// for each white one, from their dark bytes and, in four blocks of eight
// 32-bit lanes, -1 where their window sums are low enough for black.
[[gnu::target("avx2")]] inline uint32_t white_word_avx2(__m256i dark_bytes, const __m256i* low_enough) {
    // The packs interleave the 128-bit halves; the permutation puts the
    // 32-bit groups of four pixels back in column order.
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_packs_epi16(_mm256_packs_epi32(low_enough[0], low_enough[1]),
                                                       _mm256_packs_epi32(low_enough[2], low_enough[3])),
                                    _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m256i black = reverse_eights_avx2(_mm256_and_si256(dark_bytes, packed));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(black));
}

}  // namespace entrosplit::detail
#endif
