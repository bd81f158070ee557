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

}  // namespace entrosplit::detail
#endif
