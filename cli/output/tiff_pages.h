// The output of --all-pages: a multi-page TIFF written with libtiff, a page
// at a time, into the file the driver's process made for it.
#pragma once

#include "common/page_metadata.h"

#include <FreeImage.h>

#include <cstdint>
#include <vector>

// A multi-page TIFF, written a page at a time into the open, empty file
// descriptor (which stays open). Each page is a 1-bit bitmap, written as
// FreeImage writes a single one: CCITT Group 4, palette entry 0 black,
// resolution in dots per inch.
struct tiff_pages;

// Null when descriptor is -1 or libtiff cannot start.
tiff_pages* start_tiff_pages(int descriptor);

// Page `page` (from 0) of page_count, with its metadata. Returns false on
// any error.
bool add_tiff_page(tiff_pages* pages, FIBITMAP* bitmap, int page, int page_count,
                   const page_metadata& metadata);

// A page encoded on its own, to be added later, in another process: its
// one strip, Group 4 as add_tiff_page writes it, and what the tags say.
struct encoded_tiff_page {
    uint32_t width = 0;
    uint32_t height = 0;
    double x_resolution = 0;  // whole dots per inch
    double y_resolution = 0;
    std::vector<uint8_t> strip;
};

// The bitmap as add_tiff_page would write it; false on any error.
bool encode_tiff_page(FIBITMAP* bitmap, encoded_tiff_page& encoded);

// Page `page` of page_count as encode_tiff_page made it, with its
// metadata: the same bytes as add_tiff_page of its bitmap.
bool add_encoded_tiff_page(tiff_pages* pages, const encoded_tiff_page& encoded, int page, int page_count,
                           const page_metadata& metadata);

// Finishes the file and flushes it to disk; true only when every page was
// written and no library error reported. Releases pages in any case.
bool finish_tiff_pages(tiff_pages* pages);
