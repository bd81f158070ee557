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

// Region sizes the engine accepts. Sizes up to 2901 keep the window sum in 32
// bits; the larger ones are computed with 64-bit sums and divisor and give the
// correctly rounded mean as well.
constexpr int32_t min_region_size = 0;
constexpr int32_t max_region_size = 65535;

// Fills mean_map[i * width + j] with the mean gray level of the window of
// pixel (i, j): the exact integer window sum divided by n * n in double
// precision. Every mean lies in 0 ... 255; n = 0 reads no pixel and gives NaN
// (0 / 0) everywhere.
//
// bitmap must be a standard bitmap of 8 bits per pixel; mean_map must hold
// width * height doubles. The caller owns all arguments. The routine takes
// twelve bytes per column of scratch from the heap; if it cannot, or if n is
// outside min_region_size ... max_region_size, mean_map is left unwritten.
void compute_local_means(FIBITMAP* bitmap, int32_t n, double* mean_map);

// Returns a new 1-bit bitmap of the input's size and resolution, palette entry
// 0 black and 1 white, in which a pixel is black exactly when its gray level
// is at or below gray_threshold and its local mean at or below mean_threshold,
// the pair that maximises the two-class entropy of the joint histogram of
// (gray level, truncated local mean). With n = 0 every pixel is white.
//
// The input is only read. The caller owns the result and releases it with
// FreeImage_Unload. Returns null, having released everything it obtained,
// when memory runs out, when the input is not a standard 8-bit bitmap, or
// when n is outside min_region_size ... max_region_size.
FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n);
