// Encoding the result into the file the driver's process made for it.
#pragma once

#include <FreeImage.h>

// Writes bitmap in the given format with the given FreeImage flags to the
// open, empty file descriptor, and flushes it to disk. Returns true only
// when the file is complete: any error that FreeImage or libtiff reports
// meanwhile makes the save fail, even where the library itself returns
// success. descriptor stays open; -1 fails at once.
bool save_output(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, int descriptor, int flags);
