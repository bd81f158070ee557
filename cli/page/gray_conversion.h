// Any image FreeImage decodes as 8-bit gray (-g). What converting it
// costs, known from its header before a pixel is decoded, is
// input/header_cost.h's.
#pragma once

#include <entrosplit/freeimage.h>

#include <FreeImage.h>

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
// -g says it ("24-bit colour", "16-bit gray", ...): its header's kind, but
// gray with alpha where its decoded pixels tell it from colour.
const char* colour_kind(FIBITMAP* image);
