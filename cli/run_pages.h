// The run over the input's pages, in the image process: each page loaded,
// checked, thresholded and saved, one after the other or several at once.
#pragma once

#include "command_line/options.h"
#include "common/exit_status.h"
#include "input/input_source.h"

#include <cstdint>

struct pages_job {
    const run_options* options;
    const char* output_name;  // the output as messages name it
    int output_descriptor;    // an empty file for the result, or -1
    int output_error;         // with -1: why it could not be made (errno)
    // Called before each page is decoded with the bytes it and its result
    // will take (page_memory_bytes, 0 when not known); may be null.
    void (*prepare_page_memory)(uint64_t bytes);
    void (*report_decoded)();  // called once the input is decoded; may be null
    // The input's runaway action (input_source.h); null: the image process ends.
    void (*runaway_action)(const input_source& source);
};

// Loads the input (every page of it with --all-pages), checks it,
// thresholds it with the region size given and writes the result into
// job.output_descriptor, in the output's format (a multi-page TIFF with
// --all-pages). Returns the exit status: exit_written only when the result
// is complete there, and the bitmaps released.
int run_pages(const pages_job& job);
