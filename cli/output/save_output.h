// Encoding the result into the file the driver's process made for it.
#pragma once

#include "common/page_metadata.h"

#include <FreeImage.h>

// Writes page in the given format with the given FreeImage flags to the
// open, empty file descriptor, and flushes it to disk. Returns true only
// when the file is complete: any error that FreeImage or libtiff reports
// meanwhile makes the save fail, even where the library itself returns
// success; on failure errno holds the system's reason, or 0 where there is
// none (a library error). descriptor stays open; -1 fails at once. page is
// left as it was (a PBM is written from its inverted bits, which are put
// back).
// metadata goes with it where the format can hold it: all of it in a TIFF,
// the XMP packet in the other formats whose FreeImage writers keep one.
// PGM, PPM and PSD are written from the page's samples, gray or colour, of
// 0 and 255: FreeImage writes none of them right at 1 bit.
bool save_output(FREE_IMAGE_FORMAT format, FIBITMAP* page, int descriptor, int flags,
                 const page_metadata& metadata);

// Why no page can be written in format, to follow "cannot write OUTPUT: "
// before anything is read; null when pages can be.
const char* unwritable_format_reason(FREE_IMAGE_FORMAT format);

// The sides of the pages FreeImage's icon writer takes, which must be
// equal.
constexpr unsigned min_icon_side = 16;
constexpr unsigned max_icon_side = 256;

// Whether a page of width x height can be written in format.
bool holds_page_size(FREE_IMAGE_FORMAT format, unsigned long long width, unsigned long long height);

// Whether files of format state a resolution.
bool holds_resolution(FREE_IMAGE_FORMAT format);
