// Writing the result without ever leaving a half-written file behind.
#pragma once

#include <FreeImage.h>

// Saves bitmap in the given format with the given FreeImage flags to a new
// temporary file beside path, written and flushed to disk; commit_output
// then renames it over path. On failure, or when the run is interrupted by
// SIGINT, SIGTERM or SIGHUP in between, the temporary file is removed and an
// existing file at path is left as it was.
bool save_output(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, const char* path, int flags);

// Puts the file that save_output wrote in place at path. Returns true when
// path holds the complete new image.
bool commit_output(const char* path);
