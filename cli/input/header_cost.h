// What an image's header tells of it before a pixel is decoded: what it
// is, as the line that points to -g says it, and the bytes its decoding
// and its conversion to gray hold.
#pragma once

#include <FreeImage.h>

#include <cstdint>

// What an image that is not an 8-bit bitmap is ("24-bit colour", "16-bit
// gray", ...), from its type and depth; only decoded pixels tell gray with
// alpha from colour (page/gray_conversion.h).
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
