// An image's width and height, found before any pixel is decoded, so that
// a file declaring a huge image can be refused in a moment.
#pragma once

#include "input/input_source.h"

#include <FreeImage.h>

#include <cstdint>

struct image_size {
    uint64_t width = 0;
    uint64_t height = 0;
    // Where FreeImage read the header itself: what the pixels will be.
    FREE_IMAGE_TYPE type = FIT_UNKNOWN;
    unsigned bits_per_pixel = 0;
};

enum class size_found {
    found,  // size is what the decoder will allocate
    // The format carries no size (G3), or neither FreeImage's header-only
    // load nor the format's own reader could tell it: decoded under a
    // memory cap, so that the decoder says what it finds.
    unknown,
    damaged,  // a directory that does not fit the file (ICO)
};

// Where FreeImage can read a format's header alone (FIF_LOAD_NOPIXELS:
// BMP, JPEG, PNG, PNM, TIFF, PSD, TARGA, PCX, RAS and others), asks it,
// silently, once the format's directory is found to fit; else, or where
// FreeImage refuses, the format's own reader (formats/).
size_found declared_size(input_source& source, FREE_IMAGE_FORMAT format, image_size& size);

// Whether the file holds less than the image its header declares, where
// the reads alone cannot tell (formats/: PCX, PSD, Sun raster).
bool smaller_than_declared_image(input_source& source, FREE_IMAGE_FORMAT format);
