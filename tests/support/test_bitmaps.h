// Bitmaps made in memory for the tests, and a straightforward reference of
// the engine to hold the fast path against.
#pragma once

#include <entrosplit/freeimage.h>
#include "scan_lines.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using entrosplit::bitmap_handle;

// An 8-bit bitmap with a gray palette; pixels are listed scan line after scan
// line in storage order (pixels[i * width + j] is scan line i, column j).
bitmap_handle make_gray(int width, int height, const std::vector<uint8_t>& pixels);

// 8 x 8, every scan line: columns 0 ... 3 are 0, columns 4 ... 7 are 255.
bitmap_handle half_and_half();

// count bytes from a fixed pseudo-random sequence, the same for a seed.
std::vector<uint8_t> random_bytes(size_t count, uint32_t seed);

// The bitmap's scan lines in storage order, the picture's bottom row first:
// the engine's own view of it.
entrosplit::detail::scan_lines scan_lines_of(FIBITMAP* bitmap);

// The mean map: mean_map[i * width + j] is the mean gray level of the
// window of scan line i, column j, the exact integer window sum (as the
// engine's passes take it) divided by n * n in double precision (NaN for
// n = 0). mean_map holds width * height doubles. The engine itself never
// holds one; the tests and the fuzzer hold its passes against it. Returns
// false, with mean_map unwritten, for n out of range or when its scratch
// cannot be allocated.
bool local_means(FIBITMAP* bitmap, int32_t n, double* mean_map);

// width x height pixels of random_bytes.
bitmap_handle make_random(int width, int height, uint32_t seed);

// The engine on bitmap in exactly `bands` bands of scan lines, however
// small the image (the public entry point gives a small one a single band):
// the bands' code on images small enough to check against the direct
// computation. The chosen pair goes to chosen when it is not null; search
// narrows the pairs it is chosen among.
bitmap_handle threshold_in_bands(FIBITMAP* bitmap, int32_t n, size_t bands,
                                 entrosplit::threshold_pair* chosen,
                                 entrosplit::pair_search search = entrosplit::pair_search::every_pair);

// The bitmap's scan lines, each without its padding, in storage order.
std::string bits_of(FIBITMAP* bitmap);

// Whether pixel (i, j) of a 1-bit bitmap is set (white).
bool is_white(FIBITMAP* bitmap, int i, int j);

// A 1-bit bitmap as text, scan line after scan line: '#' black, '.' white,
// '/' after each scan line.
std::string picture(FIBITMAP* bitmap);

// Palette entry 0 is black and entry 1 white.
bool has_black_and_white_palette(FIBITMAP* bitmap);

// The mean map by the obvious method: for every pixel, count how often each
// clamped window row and column is visited and sum pixel * multiplicity.
std::vector<double> direct_local_means(FIBITMAP* bitmap, int32_t n);

// Which pixels (i * width + j) are black, decided from direct_local_means
// the way the algorithm states it: histogram of truncated means, NaN in bin 0,
// then gray <= gray_threshold and real mean <= mean_threshold.
std::vector<bool> direct_black_pixels(FIBITMAP* bitmap, int32_t n,
                                      entrosplit::pair_search search = entrosplit::pair_search::every_pair);
