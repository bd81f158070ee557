// The engine of <entrosplit/threshold.h> over FreeImage bitmaps, in the
// library entrosplit::freeimage (pkg-config: entrosplit-freeimage).
//
//     entrosplit::bitmap_handle page(FreeImage_Load(FIF_PNG, "scan.png", 0));
//     entrosplit::bitmap_handle bw(entrosplit::threshold_entropy_2d(page.get(), 15));
//     FreeImage_Save(FIF_TIFF, bw.get(), "scan-bw.tif", TIFF_DEFAULT);
//
// FreeImage stores the picture's bottom row first; these calls hand the
// engine the picture's rows top first, so a bitmap and a buffer of the
// same picture give the same result.
#pragma once

#include <entrosplit/threshold.h>

#include <FreeImage.h>

#include <memory>

namespace entrosplit {

// Releases a FreeImage bitmap; bitmap_handle owns one.
struct bitmap_deleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_handle = std::unique_ptr<FIBITMAP, bitmap_deleter>;

// Whether bitmap is what the engine reads: a standard bitmap (FIT_BITMAP)
// of 8 bits per pixel and at least one pixel. The palette is not consulted.
bool is_supported_bitmap(FIBITMAP* bitmap);

// Thresholds bitmap on `threads` threads (as for the buffer call; 1 by
// default): a new 1-bit bitmap of the input's size and resolution, palette
// entry 0 black and 1 white, the spare bits of each scan line 0. The pair
// goes to *chosen when chosen is not null; search as for the buffer call.
//
// The input is only read. The caller owns the result and releases it with
// FreeImage_Unload. Returns null, having released everything it obtained,
// when the input is not a supported bitmap or the engine refuses it; the
// reason then goes to *failure when failure is not null (status
// unsupported_bitmap, region_size_out_of_range, thread_count_out_of_range
// or out_of_memory, the last also when the output bitmap cannot be made).
FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n, int threads = 1, threshold_pair* chosen = nullptr,
                               status* failure = nullptr, pair_search search = pair_search::every_pair);

// threshold_auto on a supported bitmap: a new 1-bit bitmap as for
// threshold_entropy_2d, what was found going to *decided when it is not
// null. Returns null, having released everything it obtained, when the
// input is not a supported bitmap or the engine refuses it, the reason
// going to *failure when it is not null (status unsupported_bitmap,
// tile_size_out_of_range, thread_count_out_of_range or out_of_memory).
FIBITMAP* threshold_auto(FIBITMAP* bitmap, int32_t tile_size, bool keep_polarity, int threads = 1,
                         auto_decision* decided = nullptr, status* failure = nullptr);

// normalize_background on a supported bitmap, in place.
status normalize_background(FIBITMAP* bitmap, int32_t tile_size, int threads);

}  // namespace entrosplit
