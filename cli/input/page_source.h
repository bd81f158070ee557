// The run's input as pages to decode one at a time, each under a guard of
// its own: with --all-pages the input's own pages (input_pages.h), else its
// first image. An image without pages of its own is a source of one page.
#pragma once

#include "input/declared_size.h"
#include "input/input_pages.h"
#include "input/input_source.h"
#include "input/size_policy.h"

#include <FreeImage.h>

// What opening the input takes of the run's options (run_pages.cpp makes
// it from them).
struct input_settings {
    size_limits limits;      // its path, and what may be decoded of it
    bool all_pages = false;  // its own pages, not its first image alone
    bool skip_bad_pages = false;
};

struct page_source {
    size_limits limits;
    input_source source;
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    input_pages pages;  // when paged
    bool paged = false;
    // What bounds each decoding: the image's declared size, or the largest
    // page's; 0 x 0 when not known.
    image_size size;
    int count = 0;
    // Known from the header alone: the image cannot be thresholded, and is
    // not decoded in full just to say so. What it is (colour_kind).
    const char* unsupported_kind = nullptr;
    // --skip-bad-pages: a page that cannot be read is left out, said, and
    // counted, instead of failing the run.
    bool skip_bad_pages = false;
    int pages_left_out = 0;
};

// Opens the input that settings name, checks its size and finds its pages,
// decoding none. False, having said why, when nothing of it may be decoded.
// runaway_action is the input's (input_source.h).
bool open_page_source(const input_settings& settings, void (*runaway_action)(const input_source& source),
                      page_source& input);

// Decodes page k (0 ... input.count - 1) under its own bounds and budget,
// released with release_decoded_page. A null bitmap when it cannot be,
// having said so, left_out with skip_bad_pages. Of a multi-page input's
// pages, one whose decoder made up what the file cut short, or left rows
// unfilled, cannot be read, as a page that cannot be decoded; of a single
// image that is said, and the image is used.
page_bitmap decode_page(page_source& input, int k);
void release_decoded_page(page_source& input, page_bitmap& page);

// Once the pages found have been through decode_page: whether the run may
// write them. False, having said why, when a page past them is lost (its
// directory not in the file) or, with skip_bad_pages, when every page was
// left out and no page is left to write; the lost page is said to be left
// out with skip_bad_pages.
bool every_page_through(page_source& input);

// The input's page count as the pages written say it: 0, unknown, when a
// page past those found is lost.
int document_page_count(const page_source& input);

// How many pages the input holds, looked at without a word from the library.
int count_pages(page_source& input);

// After a single image's run: one line when the input has more pages, and
// one when its chain of pages ends in a lost one.
void say_other_pages(page_source& input);
