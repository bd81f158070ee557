// An image's width and height, found before any pixel is decoded, so that
// a file declaring a huge image can be refused in a moment.
#pragma once

#include "input/input_source.h"

#include <FreeImage.h>

#include <cstdint>
#include <utility>
#include <vector>

struct image_size {
    uint64_t width = 0;
    uint64_t height = 0;
    // Where FreeImage read the header itself: what the pixels will be.
    FREE_IMAGE_TYPE type = FIT_UNKNOWN;
    unsigned bits_per_pixel = 0;
};

enum class size_found {
    found,  // size is what the decoder will allocate
    // The format carries no size (G3), or neither FreeImage's header-only
    // load nor a reader below could tell it: decoded under a memory cap,
    // so that the decoder says what it finds.
    unknown,
    damaged,  // an ICO directory that does not fit the file
};

// Where FreeImage can read a format's header alone (FIF_LOAD_NOPIXELS:
// BMP, JPEG, PNG, PNM, TIFF, PSD, TARGA, PCX, RAS and others), asks it,
// silently; ICO's directory is checked first. For GIF, SGI, DDS, IFF,
// WBMP, XBM, J2K, JP2, PICT and MNG, the readers below follow the file's
// own structure through the input callbacks, as far into the file as the
// size lies; KOALA images are always 320 x 200.
size_found declared_size(input_source& source, FREE_IMAGE_FORMAT format, image_size& size);

// The readers. Each follows the structure from the start of the input to
// where the size that FreeImage's decoder allocates is found, never asking
// for a byte past the end, and returns false when the bytes are not such
// a file or stop first. gif_size gives the largest frame; pict_size the
// bounds of the picture's pixel map; mng_size the first embedded image's.
bool gif_size(input_source& source, image_size& size);
// The same walk over every frame, with the sum of their pixels.
bool gif_frames(input_source& source, image_size& largest, uint64_t& total);
// And with where each frame lies: header_length bytes of header and global
// colour table, then per frame the offset and length of its blocks (the
// extensions before its image descriptor, the descriptor, its data), up to
// the first block that cannot be followed.
struct gif_spans {
    uint64_t header_length = 0;
    std::vector<std::pair<uint64_t, uint64_t>> frames;
};
bool gif_frame_spans(input_source& source, gif_spans& spans);
bool sgi_size(input_source& source, image_size& size);
bool dds_size(input_source& source, image_size& size);
bool iff_size(input_source& source, image_size& size);
bool wbmp_size(input_source& source, image_size& size);
bool xbm_size(input_source& source, image_size& size);
bool j2k_size(input_source& source, image_size& size);
bool jp2_size(input_source& source, image_size& size);
bool pict_size(input_source& source, image_size& size);
// A Sun raster's header, where FreeImage cannot read it alone.
bool ras_size(input_source& source, image_size& size);
bool mng_size(input_source& source, image_size& size);

// Whether an ICO file's directory lies within the file and names at least
// one image, each starting within the file: FreeImage reads the sizes
// from there, and from memory the file did not fill when it is cut.
bool ico_directory_fits(input_source& source);

// Whether a TARGA file's identifier and colour map lie within it and, run-
// length coded, its packets stay within the image its header declares:
// FreeImage's decoder writes a packet that runs past it, or that the file
// cuts short, beyond the image's buffer, and its result then depends on
// what the heap held. Packets may run on from one scan line to the next.
bool targa_runs_fit(input_source& source);

// Whether none of a run-length PSD's scan lines decodes to more bytes than
// a scan line holds: FreeImage's decoder writes such a run past its
// buffer.
bool psd_lines_fit(input_source& source);

// Whether a DDS file starts with its magic number: FreeImage's decoder
// does not check it, so that a file named .dds that is none would be
// decoded as whatever its bytes say.
bool dds_has_magic(input_source& source);

// Whether a PCX's scan lines hold at least the bytes its width needs:
// FreeImage's decoder fills a scan line of the width from fewer, and a
// header of 0 bytes a line would have it make up the whole image.
bool pcx_lines_fit(input_source& source);

// Whether a Sun raster's header lies within the file and its width and
// height fit in 16 bits: FreeImage's decoder reads a header the file cuts
// short into memory it did not fill, and counts scan lines and columns in
// 16 bits, so that from 65536 on it never stops and writes beyond the
// image's buffer (below it at 1 and 8 bits a pixel, past the scan line at
// 24 and 32).
bool ras_lines_fit(input_source& source);

// Whether a PICT's first bit or pixel map is one FreeImage decodes within
// its buffers: indexed pixels of 1, 2 or 8 bits (packed but at 8) or
// direct pixels of 16 or 32 bits, a colour table of at most 256 entries,
// scan lines whose rowBytes unpack within the decoder's lines and whose
// PackBits packets stay within rowBytes; or a QuickTime JPEG. Its decoder
// writes the others past its buffers, and a file whose opcodes or pixels
// cannot be followed so is refused too.
bool pict_pixels_fit(input_source& source);

// Whether the file holds less than the image its header declares, where
// the reads alone cannot tell: a PCX that ends before its scan lines or
// its palette do, since its decoder reads ahead in blocks; a run-length Sun raster smaller than its
// scan lines need in runs of at most 256 bytes, whose decoder meets the
// end of a file cut in its last run with one read; a run-length PSD one of whose scan lines
// codes fewer bytes (or more) than a scan line holds, the rest of which
// FreeImage leaves unfilled.
bool smaller_than_declared_image(input_source& source, FREE_IMAGE_FORMAT format);
