// The run proper, in the image process: load, check, threshold, save.
#pragma once

#include "options.h"

struct image_job {
    const run_options* options;
    const char* output_name;  // the output as messages name it
    int output_descriptor;    // an empty file for the result, or -1
    int output_error;         // with -1: why it could not be made (errno)
    void (*decoded)();        // called once the input is decoded; may be null
};

// Loads the input, checks it, thresholds it with the region size given and
// writes the result, as a TIFF, into job.output_descriptor. Returns the exit
// status: exit_written only when the result is complete there, and the
// bitmaps released.
int process_image(const image_job& job);
