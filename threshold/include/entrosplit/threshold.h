// Two-dimensional entropy thresholding of 8-bit gray images, over plain
// pixel buffers or FreeImage bitmaps. Every name is in namespace entrosplit.
//
// Storage order: scan line i of an image starts i strides (FreeImage: pitches)
// after its first scan line, and every index here (scan line i, column j)
// counts in that order; the image is never mirrored. FreeImage stores the
// bottom row of the picture first, so its scan line 0 is the picture's
// bottom row. A gray level is the raw pixel byte; a palette is not consulted.
//
// Local window: for region size n, the window of pixel (i, j) covers scan
// lines i - 1 ... i + n - 2 and columns j - 1 ... j + n - 2, each index clamped
// into the image, so border pixels repeat. Only n = 3 centres it on the pixel.
// "One scan line before" is scan line i - 1 in storage order: for a buffer
// stored top row first (numpy, Pillow) to give what FreeImage's bottom-up
// bitmap of the same picture gives, pass its last row as the first scan line
// and the negated stride.
#pragma once

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace entrosplit {

// Region sizes the engine accepts. Every one gives the correctly rounded
// mean of the exact integer window sum.
constexpr int32_t min_region_size = 0;
constexpr int32_t max_region_size = 65535;

// Thread counts the engine accepts.
constexpr int max_threads = 256;

// The chosen pair: black is gray level <= gray_threshold and local mean <=
// mean_threshold.
struct threshold_pair {
    unsigned gray_threshold = 0;
    unsigned mean_threshold = 0;
};

// An 8-bit gray image the caller owns: scan line i starts at
// first_line + i * stride (stride may be negative), width bytes each.
struct gray_pixels {
    const uint8_t* first_line = nullptr;
    ptrdiff_t stride = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// A 1-bit image the caller owns, of the gray image's width and height: scan
// line i starts at first_line + i * stride and holds (width + 7) / 8 bytes,
// the leftmost pixel in the most significant bit of each byte; a set bit is
// white.
struct bilevel_pixels {
    uint8_t* first_line = nullptr;
    ptrdiff_t stride = 0;
};

// Thresholds input into output on `threads` threads (1 ... max_threads),
// each taking a band of scan lines; the result does not depend on the
// count. A pixel is black exactly when its gray level is at or below
// gray_threshold and its local mean at or below mean_threshold, the pair
// that maximises the two-class entropy of the joint histogram of (gray
// level, truncated local mean); with n = 0 every pixel is white. Every byte
// of each output scan line is written, the spare bits after the last pixel
// as 0; the input is only read and may not overlap the output.
//
// Returns the pair, or nothing, with the output partly written, when the
// input has no pixel or a null scan line, n is outside min_region_size ...
// max_region_size, threads is out of range, or memory runs out. The engine
// takes a few megabytes of its own from the heap and frees them before it
// returns.
std::optional<threshold_pair> threshold_entropy_2d(const gray_pixels& input, int32_t n, int threads,
                                                   const bilevel_pixels& output);

// Evens out the light of a page before it is thresholded, for shadows,
// vignetting and stains under which the paper in one place is darker than
// the ink in another. The paper's brightness is estimated in tiles of about
// tile_size x tile_size pixels (a sixth of an inch, 50 at 300 dpi, suits
// text): the mean of the tile's pixels at or above seven eighths of its
// bright end, the level that 1/64 of its pixels reach. A tile whose paper
// is below 0.4 times a neighbour's holds only ink and takes the mean of
// those neighbours instead, areas of such tiles filling from their edge
// inwards. The tiles are smoothed (1, 2, 1 across and down, the border
// tiles only along the border) and interpolated bilinearly between their
// centres, extrapolated past the outer ones, in integer sixteenths of a
// gray level: background b, clamped to 16 ... 4080. Each pixel v becomes
// min(255, trunc(v * p / b + 0.5)), p being the brightest tile's paper and
// the quotient the correctly rounded single-precision one of two exact
// integers: where the light is brightest, pixels keep their level, and
// elsewhere paper comes out at that level and ink in proportion. Every
// value is the same for any number of threads (1 ... max_threads; each
// takes a band of scan lines).
//
// Writes width bytes of each scan line i at output + i * output_stride;
// the output may be the input itself (the same first line and stride), in
// place, but may not overlap it otherwise. Besides it, takes 29 bytes per
// tile, 4 per column and 8 per column and thread from the heap, and frees
// them before it returns. Returns false, with the output partly written,
// when the input has no pixel or a null scan line, the output is null,
// tile_size is outside min_tile_size ... max_tile_size, threads is out of
// range, or memory runs out.
constexpr int32_t min_tile_size = 8;
constexpr int32_t max_tile_size = 16384;
bool normalize_background(const gray_pixels& input, int32_t tile_size, int threads, uint8_t* output,
                          ptrdiff_t output_stride);

// Releases a FreeImage bitmap; bitmap_handle owns one.
struct bitmap_deleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_handle = std::unique_ptr<FIBITMAP, bitmap_deleter>;

// Whether bitmap is what the engine reads: a standard bitmap (FIT_BITMAP)
// of 8 bits per pixel and at least one pixel.
bool is_supported_bitmap(FIBITMAP* bitmap);

// Fills mean_map[i * width + j] with the mean gray level of the window of
// pixel (i, j): the exact integer window sum divided by n * n in double
// precision. Every mean lies in 0 ... 255; n = 0 reads no pixel and gives NaN
// (0 / 0) everywhere.
//
// bitmap must be a supported bitmap; mean_map must hold width * height
// doubles. The caller owns all arguments. The routine takes twelve bytes per
// column of scratch from the heap. Returns false, with mean_map unwritten,
// when it cannot, or when the bitmap or n is not accepted.
bool compute_local_means(FIBITMAP* bitmap, int32_t n, double* mean_map);

// The buffer entry point above on a FreeImage bitmap: returns a new 1-bit
// bitmap of the input's size and resolution, palette entry 0 black and 1
// white.
//
// The input is only read. The caller owns the result and releases it with
// FreeImage_Unload. Returns null, having released everything it obtained,
// when memory runs out, when the input is not a supported bitmap, or when n
// is outside min_region_size ... max_region_size.
FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n);

// The same on `threads` threads (1 ... max_threads; 1 is the call above).
// When chosen is not null, the pair the pixels were classified with is
// stored there on success.
FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n, int threads, threshold_pair* chosen);

}  // namespace entrosplit
