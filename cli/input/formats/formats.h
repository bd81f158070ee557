// What the program knows of each image format beyond what FreeImage says
// of it, one file a format in this folder (gif.cpp, tiff.cpp, ...), each
// defining its traits; the size policy, the decode budget, the loading and
// the pages ask traits_of rather than name a format. A new format is its
// file and its two lines in formats.cpp.
#pragma once

#include "input/declared_size.h"
#include "input/input_source.h"

#include <FreeImage.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// Where each frame of a file of frames lies: header_length bytes of header
// and global colour table, then per frame the offset and length of its
// blocks (the extensions before its image descriptor, the descriptor, its
// data), up to the first block that cannot be followed.
struct frame_spans {
    uint64_t header_length = 0;
    std::vector<std::pair<uint64_t, uint64_t>> frames;
};

// Whether a format has pages, and how they are found.
enum class page_layout {
    single,  // one image
    // FreeImage's multi-page API finds and reads them.
    library,
    // As library, but their sizes are the program's own walk over the
    // frames, and a file held in memory has each read as the only frame of
    // a file (find_frames).
    frames,
    // The program's own walk along the chain of directories
    // (tiff.h), each read as the file's first.
    directories,
};

struct format_traits {
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    // The size the header declares, where FreeImage cannot read the header
    // alone or refuses to: the program's reader follows the structure from
    // the start of the input to where the size that FreeImage's decoder
    // allocates is found, never asking for a byte past the end, and returns
    // false when the bytes are not such a file or stop first.
    bool (*read_size)(input_source& source, image_size& size) = nullptr;
    // Whether the directory FreeImage reads the header from lies within the
    // file; false is a damaged file, whose header is not read and which a
    // pixel limit refuses.
    bool (*directory_fits)(input_source& source) = nullptr;
    // Whether the file's structure keeps FreeImage's decoder within its
    // buffers; false is a damaged file, whatever the limits.
    bool (*fits_decoder)(input_source& source) = nullptr;
    // Whether the file holds less than the image its header declares, where
    // the decoder's reads alone cannot tell.
    bool (*smaller_than_declared)(input_source& source) = nullptr;
    // The decoder reads ahead in blocks, and so meets the end of a whole
    // file: meeting it tells no file cut short.
    bool reads_ahead = false;
    // The library's message of an incomplete image tells a file cut short.
    bool incomplete_is_cut_short = false;
    // Decoded far slower than most formats (decode_budget.h).
    bool decodes_slowly = false;
    page_layout pages = page_layout::single;
    // With page_layout::frames: every frame's size, the largest and the sum
    // of their pixels; and where each frame lies.
    bool (*frame_sizes)(input_source& source, image_size& largest, uint64_t& total) = nullptr;
    bool (*find_frames)(input_source& source, frame_spans& spans) = nullptr;
};

// The traits of format: its file's, else the defaults (FreeImage alone).
const format_traits& traits_of(FREE_IMAGE_FORMAT format);

// Every format that has a file of its own.
std::span<const format_traits* const> known_formats();
