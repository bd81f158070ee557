// Encoding the result into the file the driver's process made for it.
#pragma once

#include "common/page_metadata.h"

#include <FreeImage.h>

// Writes bitmap in the given format with the given FreeImage flags to the
// open, empty file descriptor, and flushes it to disk. Returns true only
// when the file is complete: any error that FreeImage or libtiff reports
// meanwhile makes the save fail, even where the library itself returns
// success; on failure errno holds the system's reason, or 0 where there is
// none (a library error). descriptor stays open; -1 fails at once. bitmap is left as it
// was (a PBM is written from its inverted bits, which are put back).
// metadata goes with it where the format can hold it: all of it in a TIFF,
// the XMP packet in the other formats whose FreeImage writers keep one.
bool save_output(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, int descriptor, int flags,
                 const page_metadata& metadata);
