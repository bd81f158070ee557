// The vector types and helpers that the fast path's window sums share, for
// both column-sum widths: GNU vector extensions, which GCC and Clang lower
// to whatever the target has, two SSE2 registers or one AVX2 register for
// eight 32-bit lanes. Helpers take vectors by reference, since passing a
// 32-byte vector by value would depend on whether AVX is enabled.
#pragma once

#include "scan_lines.h"
#include "wide_vectors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace entrosplit::detail {

using i32x8 = int32_t __attribute__((vector_size(32)));
using u32x8 = uint32_t __attribute__((vector_size(32)));
using i64x8 = int64_t __attribute__((vector_size(64)));
using u16x8 = uint16_t __attribute__((vector_size(16)));
using u8x8 = uint8_t __attribute__((vector_size(8)));
using f32x8 = float __attribute__((vector_size(32)));
using f64x8 = double __attribute__((vector_size(64)));

constexpr int64_t lanes = 8;
// Pixels per classification step: four output bytes.
constexpr int64_t chunk = 32;

#if ENTROSPLIT_WASM_SIMD
inline volatile uint8_t prefetch_sink;
#endif

inline const uint8_t* clamped_scan_line(const scan_lines& image, int64_t row) {
    return image.first_line + image.stride * std::clamp<int64_t>(row, 0, image.height - 1);
}

// Adds each column's gray level in entering less that in leaving to its
// column sum, modulo the width of column_sum.
template <typename column_sum>
[[gnu::always_inline]] inline void add_line_difference(const uint8_t* entering, const uint8_t* leaving,
                                                       int64_t width, column_sum* column_sums) {
    for (int64_t c = 0; c < width; ++c) {
        column_sums[c] = static_cast<column_sum>(column_sums[c] + entering[c] - leaving[c]);
    }
}

// Asks for scan line row of the image, where it has one, ahead of its use.
[[gnu::always_inline]] inline void fetch_scan_line(const scan_lines& image, int64_t row) {
    if (row >= image.height) {
        return;
    }
    const uint8_t* next = image.first_line + row * image.stride;
#if ENTROSPLIT_WASM_SIMD
    // WebAssembly has no prefetch: a load of a byte of each cache line,
    // kept from being dropped, fetches them as well.
    uint8_t touched = 0;
    for (int64_t c = 0; c < image.width; c += 64) {
        touched |= next[c];
    }
    prefetch_sink = touched;
#else
    for (int64_t c = 0; c < image.width; c += 64) {
        __builtin_prefetch(next + c);
    }
#endif
}

// Slides the column sums (width of them) down one scan line, from the
// window of scan line row to that of row + 1, which drops scan line row - 1
// and takes in scan line row + n - 1, both clamped. The true sums fit
// column_sum, so arithmetic modulo its width gives them exactly.
template <typename column_sum>
[[gnu::always_inline]] inline void slide_column_sums(const scan_lines& image, int64_t row, int32_t n,
                                                     column_sum* column_sums) {
    if (row + 1 == image.height) {
        return;
    }
    const uint8_t* leaving = clamped_scan_line(image, row - 1);
    const uint8_t* entering = clamped_scan_line(image, row + n - 1);
    if (leaving != entering) {
        add_line_difference(entering, leaving, image.width, column_sums);
    }
    // The scan line the next slide takes in is read nowhere before it, and
    // scan lines follow one another downwards in memory in a bottom-up
    // bitmap, where the processor's own prefetching starts each one late:
    // asking for it now, a scan line's work ahead, hides its fetch.
    fetch_scan_line(image, row + n);
}

// The darkest gray level of line[0 ... width - 1], width at least 1: a
// running minimum, which vectorises where std::min_element's search for
// the first position does not.
inline uint8_t darkest_level(const uint8_t* line, int64_t width) {
    uint8_t darkest = 255;
    for (int64_t c = 0; c < width; ++c) {
        darkest = std::min(darkest, line[c]);
    }
    return darkest;
}

// Each lane plus all the lanes before it, in three shift-and-add steps.
inline void add_lanes_before(i32x8& x) {
    const i32x8 zero = {};
    x += __builtin_shufflevector(x, zero, 8, 0, 1, 2, 3, 4, 5, 6);
    x += __builtin_shufflevector(x, zero, 8, 8, 0, 1, 2, 3, 4, 5);
    x += __builtin_shufflevector(x, zero, 8, 8, 8, 8, 0, 1, 2, 3);
}

// Eight gray levels from line[j ...], those past the width as filler.
inline void load_gray(const uint8_t* line, int64_t j, int64_t width, uint8_t filler, u8x8& gray) {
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

}  // namespace entrosplit::detail
