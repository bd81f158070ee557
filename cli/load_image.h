// Loading the input image through FreeImage, from a file or from standard
// input ("-"), which is read whole into memory once.
#pragma once

#include <FreeImage.h>

// Identifies the format of the input from its content, else from its name,
// and loads it with the given FreeImage flags. Returns a bitmap the caller
// releases with FreeImage_Unload, or null when no image was obtained.
// A load that fails for a readable format writes File "PATH" not found. to
// the text output; an input whose format is unknown or unreadable gets one
// line on standard error instead.
FIBITMAP* load_image(const char* path, int flags);

// The input's pages, for the formats FreeImage reads as multi-page (TIFF,
// GIF, ICO), opened for reading; null for other formats or when the input
// cannot be opened so. The caller closes it with FreeImage_CloseMultiBitmap.
FIMULTIBITMAP* open_pages(const char* path, int flags);
