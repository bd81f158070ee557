// Loading the input image through FreeImage.
#pragma once

#include <FreeImage.h>

// Identifies the format of the file at path from its content, else from its
// name, and loads it with the given FreeImage flags. Returns a bitmap the
// caller releases with FreeImage_Unload, or null when no image was obtained.
// A load that fails for a readable format writes File "PATH" not found. to
// standard output; a file whose format is unknown or unreadable gets one
// line on standard error instead.
FIBITMAP* load_image(const char* path, int flags);
