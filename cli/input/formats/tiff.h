// TIFF: its pages, found in one walk along its chain of directories, and
// each read as if it were the file's first. FreeImage
// reaches page k of a multi-page TIFF by walking the chain from the start
// every time, so reading every page its way takes time in the square of the
// page count; this way every page costs the same.
#pragma once

#include "input/input_source.h"

#include <cstdint>
#include <vector>

// How a chain of directories ends. A link back to a directory already
// found loses no page, and ends it as a link of 0 does; so does a link the
// file cuts short, which libtiff reads so. A link to a directory whose
// entries the file does not hold is a page lost.
enum class tiff_chain_end { last, past_end, cut_short };

struct tiff_chain {
    std::vector<uint64_t> directories;  // their offsets, in chain order
    tiff_chain_end end = tiff_chain_end::last;
};

// The file's directories, up to the first that lies past the end, is cut
// short by it or comes round again, or the last whose link the file cuts
// short. None when the file is not a TIFF.
tiff_chain tiff_directories(input_source& source);

// From now on the input reads as a TIFF whose first directory is the one
// at offset (one of tiff_directories); offset 0 puts the file back.
void read_directory_as_first(input_source& source, uint64_t offset);
