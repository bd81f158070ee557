// Loading the input image through FreeImage, from a file or from standard
// input ("-"), through the program's own input callbacks.
#pragma once

#include "input/input_source.h"

#include <FreeImage.h>

// Opens path into source and identifies its format from the content, else
// from the name. Returns FIF_UNKNOWN, having said why, when there is no
// image to decode: an unknown or unreadable format gets one line on
// standard error; a readable format whose file cannot be opened gets the
// library's framed message and File "PATH" not found. on the text output.
FREE_IMAGE_FORMAT open_image(const char* path, input_source& source);

// Decodes the opened input with the given FreeImage flags. Returns a bitmap
// the caller releases with FreeImage_Unload, or null, the library having
// said why.
FIBITMAP* load_image(input_source& source, FREE_IMAGE_FORMAT format, int flags);

// The input's pages, for the formats that have pages (formats/), which
// FreeImage reads as multi-page; null for other formats or when it cannot
// be opened so. The
// caller closes it with FreeImage_CloseMultiBitmap before source goes.
FIMULTIBITMAP* open_pages(input_source& source, FREE_IMAGE_FORMAT format, int flags);
