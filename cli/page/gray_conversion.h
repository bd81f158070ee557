// Any image FreeImage decodes as 8-bit gray (-g), and what converting it
// costs, known from its header before a pixel is decoded.
#pragma once

#include <entrosplit/freeimage.h>

#include <FreeImage.h>

#include <cstdint>

// The image as 8-bit gray, with FreeImage's own conversions: transparency
// composited on white, 16-bit gray by its high byte, colour to luminance,
// palettes (min-is-white and 1-bit ones among them) through their entries,
// other integer and real gray by scaling their range to 0 ... 255, and
// floating-point colour (HDR, EXR, PFM, float TIFF) by Drago's adaptive
// logarithmic tone mapping, which FreeImage offers for high dynamic range
// pictures and which keeps their local contrast, where a linear scale would
// let one bright highlight turn the page black. Null when FreeImage cannot
// convert it: out_of_memory then says whether memory ran out, as it does
// for every type the library converts.
entrosplit::bitmap_handle to_gray(FIBITMAP* image, bool& out_of_memory);

// What an image that is not an 8-bit bitmap is, as the line that points to
// -g says it ("24-bit colour", "16-bit gray", ...); a header will do, but
// only decoded pixels tell gray with alpha from colour.
const char* colour_kind(FIBITMAP* image);
const char* colour_kind(FREE_IMAGE_TYPE type, unsigned bits_per_pixel);

// The most bytes the decoded image and its conversion to gray hold at once,
// for an image of this type, depth and size.
uint64_t conversion_bytes(FREE_IMAGE_TYPE type, unsigned bits_per_pixel, uint64_t width, uint64_t height);

// The bytes of the decoded image alone.
uint64_t decoded_bytes(FREE_IMAGE_TYPE type, unsigned bits_per_pixel, uint64_t width, uint64_t height);

// The most a conversion may hold under a pixel limit (0: none, and so no
// bound): what the largest 32-bit RGBA page the limit admits needs, so that
// any ordinary page within the limit converts, and a page of wider samples
// only while it needs no more.
uint64_t conversion_budget(unsigned long long max_pixels);
