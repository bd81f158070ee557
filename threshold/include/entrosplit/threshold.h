// Two-dimensional entropy thresholding of 8-bit FreeImage bitmaps.
//
// Pixel storage: scan line i starts i * FreeImage_GetPitch() bytes after
// FreeImage_GetBits(). FreeImage stores the bottom row of the picture first,
// and every index here (scan line i, column j) is in that storage order; the
// image is never mirrored. A gray level is the raw pixel byte; the palette is
// not consulted.
//
// Local window: for region size n, the window of pixel (i, j) covers scan
// lines i - 1 ... i + n - 2 and columns j - 1 ... j + n - 2, each index clamped
// into the image, so border pixels repeat. Only n = 3 centres it on the pixel.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <memory>

// Region sizes the engine accepts. Every one gives the correctly rounded
// mean of the exact integer window sum.
constexpr int32_t min_region_size = 0;
constexpr int32_t max_region_size = 65535;

// Thread counts threshold_entropy_2d accepts.
constexpr int max_threads = 256;

// The chosen pair: black is gray level <= gray_threshold and local mean <=
// mean_threshold.
struct threshold_pair {
    unsigned gray_threshold = 0;
    unsigned mean_threshold = 0;
};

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

// Returns a new 1-bit bitmap of the input's size and resolution, palette entry
// 0 black and 1 white, in which a pixel is black exactly when its gray level
// is at or below gray_threshold and its local mean at or below mean_threshold,
// the pair that maximises the two-class entropy of the joint histogram of
// (gray level, truncated local mean). With n = 0 every pixel is white.
//
// The input is only read. The caller owns the result and releases it with
// FreeImage_Unload. Returns null, having released everything it obtained,
// when memory runs out, when the input is not a supported bitmap, or when n
// is outside min_region_size ... max_region_size.
FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n);

// The same result, computed on `threads` threads (1 ... max_threads; 1 is
// the call above), each taking a band of scan lines; the result does not
// depend on the count. When chosen is not null, the pair the pixels were
// classified with is stored there on success.
FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n, int threads, threshold_pair* chosen);
