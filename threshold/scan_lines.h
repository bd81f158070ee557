// The engine's own view of an image: its rows in the order in which the
// window is defined, the picture's bottom row first, so that the scan line
// before a pixel's is the row below it. The public entry points turn the
// caller's top-first buffers into this view, and every stage counts scan
// lines in it.
#pragma once

#include <entrosplit/threshold.h>

#include <cstddef>
#include <cstdint>

namespace entrosplit::detail {

// Scan line i starts at first_line + i * stride, width bytes.
struct scan_lines {
    const uint8_t* first_line = nullptr;
    ptrdiff_t stride = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// The two-level output, scan lines as for scan_lines.
struct bilevel_lines {
    uint8_t* first_line = nullptr;
    ptrdiff_t stride = 0;
    bilevel_layout layout = bilevel_layout::packed_bits;
};

inline scan_lines bottom_up(const gray_pixels& image) {
    return {image.pixels + (image.height - 1) * image.stride, -image.stride, image.width, image.height};
}

inline bilevel_lines bottom_up(const bilevel_pixels& image, int64_t height) {
    return {image.pixels + (height - 1) * image.stride, -image.stride, image.layout};
}

}  // namespace entrosplit::detail
