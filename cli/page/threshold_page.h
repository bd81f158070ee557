// What one decoded page becomes: converted to gray if asked, checked,
// turned upright, stripped, evened out, thresholded and given its
// resolution. The same for a single image and for every page of
// --all-pages.
#pragma once

#include "command_line/options.h"
#include "common/page_metadata.h"
#include "report/page_report.h"

#include <entrosplit/freeimage.h>

#include <FreeImage.h>

// Returns the page's 1-bit result, or null with exit_status set, having
// said why; what it made of the page into outcome. page_number counts from
// 1 for the pages of --all-pages, and is 0 otherwise. metadata is the
// page's, and becomes what the output keeps.
entrosplit::bitmap_handle threshold_page(FIBITMAP* page, const run_options& options, int page_number,
                                         page_metadata& metadata, int& exit_status, page_outcome& outcome);

// Says that a page cannot be thresholded: "Unsupported color mode.", then
// for a page of --all-pages which one, then what it is (kind, from
// colour_kind; null after a -g that could not convert it) and the way out.
void report_unsupported(const run_options& options, int page_number, const char* kind);

// Says that the output's resolution is the library's default, not the
// input's, where the output's format states one.
void say_invented_resolution(const run_options& options, int page_number);
// The same kept as the page's warning alone, for a page of --all-pages,
// whose line on standard error waits for the others.
void keep_invented_resolution(const run_options& options, int page_number);
