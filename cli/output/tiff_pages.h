// The output of --all-pages: a multi-page TIFF written with libtiff, a page
// at a time, into the file the driver's process made for it.
#pragma once

#include "common/page_metadata.h"

#include <FreeImage.h>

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

// Finishes the file and flushes it to disk; true only when every page was
// written and no library error reported. Releases pages in any case.
bool finish_tiff_pages(tiff_pages* pages);
