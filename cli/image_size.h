// An image's width and height, found before any pixel is decoded, so that
// a file declaring a huge image can be refused in a moment.
#pragma once

#include "input_source.h"

#include <FreeImage.h>

#include <cstdint>

struct image_size {
    uint64_t width = 0;
    uint64_t height = 0;
};

// Where FreeImage can read a format's header alone (FIF_LOAD_NOPIXELS:
// BMP, ICO, JPEG, PNG, PNM, TIFF, PSD, TARGA, PCX, RAS and others), asks it;
// for GIF, SGI, DDS, IFF, WBMP, XBM, J2K, JP2, PICT, MNG and KOALA, reads the
// size from the header with the readers below. Returns false when the size
// cannot be told this way (G3, or a header too damaged to read).
bool declared_size(input_source& source, FREE_IMAGE_FORMAT format, image_size& size);

// The header readers, on the first bytes of a file; each returns false
// when the bytes are not such a header or are cut short.
bool gif_size(const uint8_t* bytes, size_t count, image_size& size);
bool sgi_size(const uint8_t* bytes, size_t count, image_size& size);
bool dds_size(const uint8_t* bytes, size_t count, image_size& size);
bool iff_size(const uint8_t* bytes, size_t count, image_size& size);
bool wbmp_size(const uint8_t* bytes, size_t count, image_size& size);
bool xbm_size(const uint8_t* bytes, size_t count, image_size& size);
bool j2k_size(const uint8_t* bytes, size_t count, image_size& size);
bool jp2_size(const uint8_t* bytes, size_t count, image_size& size);
bool pict_size(const uint8_t* bytes, size_t count, image_size& size);
bool mng_size(const uint8_t* bytes, size_t count, image_size& size);
