// The pages of an input, one at a time, each decoded on its own, found as
// its format lays them out (formats/formats.h): a TIFF's directory by
// directory in one pass (formats/tiff.h), a GIF's frame by frame as the
// program's own walk finds them, or else through FreeImage's multi-page
// API; any other image as its one page.
#pragma once

#include "input/formats/formats.h"
#include "input/formats/tiff.h"
#include "input/input_source.h"

#include <FreeImage.h>

#include <cstdint>
#include <vector>

struct input_pages {
    input_source* source = nullptr;
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    std::vector<uint64_t> directories;  // TIFF
    // Past the last of them, a directory the file does not hold: the page
    // after them is lost.
    tiff_chain_end chain_end = tiff_chain_end::last;
    FIMULTIBITMAP* pages = nullptr;  // the library's and frames' layouts
    // Frames held in memory, every one of which the program found: each is
    // read as the only frame of a file, which FreeImage's multi-page API
    // would reach by walking the whole file again.
    frame_spans frames;
    bool frames_alone = false;
    int count = 0;
    input_pages() = default;
    input_pages(const input_pages&) = delete;
    input_pages& operator=(const input_pages&) = delete;
    ~input_pages();
};

// Finds the pages of the opened input, decoding none (flags: FreeImage's
// for the multi-page API). False, with nothing said, when the format has
// no pages of its own or they cannot be found: then the input is one image.
bool open_input_pages(input_source& source, FREE_IMAGE_FORMAT format, int flags, input_pages& pages);

// One decoded page, released with release_page.
struct page_bitmap {
    FIBITMAP* bitmap = nullptr;
    // With a null bitmap: the page was said to be left out, and the run
    // goes on without it (--skip-bad-pages).
    bool left_out = false;
    bool locked = false;  // from the multi-page API
    // The page's index in the input as it reads while the page is held: a
    // TIFF's page reads as the file's first until it is released.
    int index_in_file = 0;
};

// Decodes page k (0 ... count - 1) with FreeImage's flags; a null bitmap
// when it cannot, having let the library say why.
page_bitmap read_page(input_pages& pages, int k, int flags);
void release_page(input_pages& pages, page_bitmap& page);
