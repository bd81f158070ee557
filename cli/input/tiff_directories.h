// The pages of a TIFF file, found in one walk along its chain of
// directories, and each read as if it were the file's first. FreeImage
// reaches page k of a multi-page TIFF by walking the chain from the start
// every time, so reading every page its way takes time in the square of the
// page count; this way every page costs the same.
#pragma once

#include "input/input_source.h"

#include <cstdint>
#include <vector>

// The offsets of the file's directories, in chain order; stops at the
// first that is cut short, points past the end or comes round again.
// Empty when the file is not a TIFF.
std::vector<uint64_t> tiff_directories(input_source& source);

// From now on the input reads as a TIFF whose first directory is the one
// at offset (one of tiff_directories); offset 0 puts the file back.
void read_directory_as_first(input_source& source, uint64_t offset);
