// What one decoded page becomes: converted to gray if asked, checked,
// turned upright, stripped, evened out, thresholded and given its
// resolution. The same for a single image and for every page of
// --all-pages.
#pragma once

#include "common/page_metadata.h"
#include "report/page_report.h"

#include <entrosplit/freeimage.h>

#include <FreeImage.h>

#include <cstdint>

// What a page's way to its result takes of the run's options (run_pages.cpp
// makes it from them).
struct page_settings {
    const char* input_path = nullptr;  // as messages name it
    // The settings found on the page itself (--auto), light print on a dark
    // ground kept so with keep_polarity; else the region size given.
    bool auto_mode = false;
    bool keep_polarity = false;
    int32_t region_size = 0;
    int threads = 0;  // the engine's; 0: one per processor
    bool to_gray = false;
    bool auto_orient = false;  // turn the pixels upright; else the orientation is kept as a tag
    bool strip = false;        // keep none of the input's metadata
    bool normalize_background = false;
    unsigned dpi = 0;  // 0: the page's own
    bool verbose = false;
    // The output's format states a resolution, which is said where it is
    // the library's default.
    bool output_states_resolution = false;
};

// Returns the page's 1-bit result, or null with exit_status set, having
// said why; what it made of the page into outcome. page_number counts from
// 1 for the pages of --all-pages, and is 0 otherwise. metadata is the
// page's, and becomes what the output keeps.
entrosplit::bitmap_handle threshold_page(FIBITMAP* page, const page_settings& settings, int page_number,
                                         page_metadata& metadata, int& exit_status, page_outcome& outcome);

// Says that a page cannot be thresholded: "Unsupported color mode.", then
// for a page of --all-pages which one, then what it is (kind, from
// colour_kind; null after a -g that could not convert it) and the way out.
void report_unsupported(const page_settings& settings, int page_number, const char* kind);

// Says that the output's resolution is the library's default, not the
// input's, where the output's format states one.
void say_invented_resolution(const page_settings& settings, int page_number);
// The same kept as the page's warning alone, for a page of --all-pages,
// whose line on standard error waits for the others.
void keep_invented_resolution(const page_settings& settings, int page_number);
