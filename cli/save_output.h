// Writing the result without ever leaving a half-written file behind.
#pragma once

#include <FreeImage.h>

// Saves bitmap in the given format with the given FreeImage flags to a new
// temporary file beside path, and renames it over path only once it has been
// written and flushed to disk. On failure, or when the run is interrupted by
// SIGINT, SIGTERM or SIGHUP meanwhile, the temporary file is removed and an
// existing file at path is left as it was. Returns true when path holds the
// complete new image.
bool save_output(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, const char* path, int flags);
