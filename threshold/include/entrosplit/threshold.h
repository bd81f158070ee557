// Two-dimensional entropy thresholding of 8-bit gray images over plain
// pixel buffers. Needs no image library; <entrosplit/freeimage.h> adds
// FreeImage bitmaps on top. Every name is in namespace entrosplit.
//
//     #include <entrosplit/threshold.h>
//
//     // gray: width x height bytes, top row first, rows `stride` apart.
//     std::vector<uint8_t> bw(width * height);
//     entrosplit::threshold_pair chosen;
//     const entrosplit::status done = entrosplit::threshold_entropy_2d(
//         {gray, stride, width, height}, 15, 0,
//         {bw.data(), width, entrosplit::bilevel_layout::bytes}, &chosen);
//     if (done != entrosplit::status::ok) { ... }  // bw: 0 black, 255 white
//
// Layout: row r of an image (r = 0 is the picture's top row) starts at
// pixels + r * stride; the stride may be negative or larger than a row. A
// gray level is the pixel byte. The caller owns every buffer; the engine
// keeps no pointer after it returns and is safe to call from many threads
// at once.
//
// Local window: for region size n, the window of the pixel in row r and
// column c covers rows r + 2 - n ... r + 1 and columns c - 1 ... c + n - 2,
// each index clamped into the image, so border pixels repeat: it starts one
// row below and one column left of the pixel. Only n = 3 centres it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace entrosplit {

// Why a call did not do its work.
enum class status {
    ok,
    // The input has a null pixel pointer, or a width or height below 1.
    no_pixel,
    // The output's pixels are null.
    no_output,
    region_size_out_of_range,   // outside min_region_size ... max_region_size
    tile_size_out_of_range,     // outside min_tile_size ... max_tile_size
    thread_count_out_of_range,  // outside 0 ... max_threads
    // A FreeImage bitmap that is not a standard bitmap of 8 bits per pixel
    // (<entrosplit/freeimage.h> only).
    unsupported_bitmap,
    // The engine's scratch could not be allocated.
    out_of_memory,
};

// What a status means, in words that fit in a front end's sentence: lower
// case, no full stop ("not enough memory").
constexpr const char* status_text(status why) {
    switch (why) {
        case status::ok:
            return "done";
        case status::no_pixel:
            return "no pixel to read";
        case status::no_output:
            return "no pixel to write";
        case status::region_size_out_of_range:
            return "region size out of range";
        case status::tile_size_out_of_range:
            return "tile size out of range";
        case status::thread_count_out_of_range:
            return "thread count out of range";
        case status::unsupported_bitmap:
            return "not an 8-bit bitmap";
        case status::out_of_memory:
            return "not enough memory";
    }
    return "unknown status";
}

// Region sizes the engine accepts. Every one gives the correctly rounded
// mean of the exact integer window sum; 0 makes every pixel white.
constexpr int32_t min_region_size = 0;
constexpr int32_t max_region_size = 65535;

// Thread counts: 1 ... max_threads, or 0 for one per processor this process
// may run on. No result depends on the count.
constexpr int max_threads = 256;

// Tile sizes normalize_background accepts.
constexpr int32_t min_tile_size = 8;
constexpr int32_t max_tile_size = 16384;

// The tile size of a sixth of an inch, the scale of text, at dpi dots per
// inch (above 0): dpi / 6 to the nearest, halves up, within min_tile_size
// ... max_tile_size. What every front end evens out a page of that
// resolution with.
constexpr int32_t tile_size_for_dpi(double dpi) {
    const double sixth = dpi / 6;
    if (!(sixth > min_tile_size)) {
        return min_tile_size;
    }
    if (sixth >= max_tile_size) {
        return max_tile_size;
    }
    // The sum rounds, if at all, only where it crosses a power of two, never
    // across a whole number: the truncation is the rounding.
    return static_cast<int32_t>(sixth + 0.5);
}

struct gray_pixels {
    const uint8_t* pixels = nullptr;  // the top row's first pixel
    ptrdiff_t stride = 0;
    int64_t width = 0;
    int64_t height = 0;
};

enum class bilevel_layout {
    // (width + 7) / 8 bytes a row, the leftmost pixel in the most
    // significant bit; a set bit is white, the spare bits after the last
    // pixel 0.
    packed_bits,
    // One byte a pixel: 0 black, 255 white.
    bytes,
};

// A two-level image of the input's width and height, rows as for
// gray_pixels. Every byte of each row's pixels is written, nothing past
// them.
struct bilevel_pixels {
    uint8_t* pixels = nullptr;  // the top row's first byte
    ptrdiff_t stride = 0;
    bilevel_layout layout = bilevel_layout::packed_bits;
};

// black is gray level <= gray_threshold and local mean <= mean_threshold.
struct threshold_pair {
    unsigned gray_threshold = 0;
    unsigned mean_threshold = 0;
};

// Which pairs threshold_entropy_2d chooses among.
enum class pair_search {
    // Every pair: the criterion's maximum.
    every_pair,
    // For a page whose light normalize_background has evened out: the best
    // pair whose lower class (truncated mean at or below mean_threshold)
    // holds at least half the pixels at or below its gray threshold, or the
    // criterion's maximum when no pair does. The method
    // presumes that few dark pixels lie in light neighbourhoods; on an
    // evened page, whose paper is one narrow peak, the criterion can peak
    // instead where a low mean threshold keeps only the darkest
    // neighbourhoods and makes most strokes white.
    mostly_black_dark_pixels,
};

// The settings threshold_entropy_2d checks before it reads a pixel, in its
// order: status::region_size_out_of_range, status::thread_count_out_of_range
// or status::ok. For callers that refuse a setting before they have an
// image.
status check_threshold_settings(int32_t region_size, int threads);

// Thresholds input into output: a pixel is black exactly when its gray
// level is at or below gray_threshold and its local mean at or below
// mean_threshold, the pair that maximises the two-class entropy of the
// joint histogram of (gray level, truncated local mean). The pair goes to
// *chosen when chosen is not null; search narrows the pairs it is chosen
// among. The input is only read and may not overlap the output.
//
// Returns status::ok, or why not (no_pixel, no_output,
// region_size_out_of_range, thread_count_out_of_range, out_of_memory), the
// output then partly written. The engine takes a few megabytes of its own from the heap and
// frees them before it returns.
status threshold_entropy_2d(const gray_pixels& input, int32_t region_size, int threads,
                            const bilevel_pixels& output, threshold_pair* chosen = nullptr,
                            pair_search search = pair_search::every_pair);

// Evens out the light of a page before it is thresholded: shadows,
// vignetting, stains and their rims, a book's gutter, under which the
// paper in one place is darker than the ink in another. Whatever is darker
// than the paper, wider than a stroke and lighter than ink is taken for the
// light: the paper comes out at the level of the page's brightest paper,
// the ink in proportion. A page of light print on a dark ground is evened
// out as its negative, its ground taken for the paper. Every value is the
// same for any number of threads. How, step by step:
// doc/normalize-background.md.
//
// tile_size, min_tile_size ... max_tile_size, sets the scale of what is
// taken for the light: a sixth of an inch, 50 at 300 dpi, suits text
// (tile_size_for_dpi). The page is reduced to cells of
// max(3, (tile_size + 8) / 16) pixels a side. threads as max_threads says.
//
// Writes width bytes of each row r at output + r * output_stride; the
// output may be the input itself (the same pixels and stride), in place,
// but may not overlap it otherwise. Besides it, takes 14 bytes per cell, 4
// per column and 16 per column and thread from the heap, and frees them
// before it returns. Returns status::ok, or why not (no_pixel, no_output,
// tile_size_out_of_range, thread_count_out_of_range, out_of_memory), the
// output then partly written.
status normalize_background(const gray_pixels& input, int32_t tile_size, int threads, uint8_t* output,
                            ptrdiff_t output_stride);

// What threshold_auto found on a page.
struct auto_decision {
    // The stroke edges: 3 x 3 neighbourhoods whose contrast, 255 (max -
    // min) / (max + min + 1) in integers, is above 3 / 4 of
    // contrast_threshold, Otsu's threshold of the page's contrasts, and whose range
    // max - min is above 3 max(noise_range, 1), noise_range being the
    // median range over the page, the paper's own noise.
    unsigned contrast_threshold = 0;
    unsigned noise_range = 0;
    // The side of those neighbourhoods, 3, or on a page of wider strokes
    // (a finer scan) 3 + 2 floor(w / 7), at most 9, w the strokes' width
    // of a first reading with 3 (below).
    unsigned neighbourhood = 3;
    uint64_t edge_pixels = 0;  // 0: nothing stands out of the paper; the page is white
    // Light print on a dark ground, read as its negative: written dark on
    // white, or with keep_polarity as it was.
    bool inverted = false;
    // The entropy pair of the evened-out page, at region size 3, that fills
    // the insides of strokes wider than the window; (0, 0) on a blank page.
    threshold_pair pair;
};

// Thresholds input into output with settings it finds on the page itself,
// for any page: handwriting and print, thin and faint strokes, stains and
// uneven light, blank pages, light print on a dark ground. The page's
// stroke edges are the pixels of a contrast that stands out of the paper's
// noise (auto_decision: contrast above 3 / 4 of contrast_threshold). A
// pixel with at least 21 edge pixels in the 21 x 21 window centred on it
// (cut at the page's edges) is black when its gray level v has
// 10 k v <= 3 s + 7 l, k the count of those edge pixels, s and l the sums
// of their 3 x 3 neighbourhoods' smallest and largest levels: a level
// between the ink and the paper on either side of the edges, a little
// towards the paper. A pixel with fewer is black when the entropy pair of
// the page evened out with tile_size (as normalize_background) makes it
// black, the pair making less than half of the page black, and it is
// joined, through such pixels and black ones in 8 directions, to a pixel
// found black by its edges: the inside of a stroke too wide for the
// window. Patches of black pixels (8 directions) of at most w^2 / 2
// pixels are then made white, w = 2 b / e being the strokes' width, b the
// black pixels and e those of them with a white neighbour among their 4
// (past the page's edge counting as black): specks, where the dot of an i
// is w^2. A page without edges is white. A page whose typical 3 x 3
// range is 16 or more (a noisy photograph or scan) and on which fewer than
// 1 pixel in 64 is an edge is read smoothed by 3 x 3 means where that
// finds at least 4 times the edge pixels. A page on which more than half the pixels with 21 edge pixels
// around them are found black, light print on a dark ground, is read as
// its negative, so that its print comes out black, or with keep_polarity
// white, as it was. Every value is the same for any number of threads.
//
// The result goes to output as for threshold_entropy_2d, and what was
// found to *decided when it is not null. Besides the output, takes 9 / 8
// of a byte per pixel from the heap (17 / 8 for a negative, a byte more
// for a noisy page), besides what
// normalize_background and threshold_entropy_2d take, and frees them
// before it returns. Returns status::ok, or why not (no_pixel, no_output,
// tile_size_out_of_range, thread_count_out_of_range, out_of_memory).
status threshold_auto(const gray_pixels& input, int32_t tile_size, bool keep_polarity, int threads,
                      const bilevel_pixels& output, auto_decision* decided = nullptr);

}  // namespace entrosplit
