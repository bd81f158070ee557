// The run proper, in the image process: load, check, threshold, save.
#pragma once

struct image_job {
    const char* input_path;
    const char* region_size_text;
    const char* output_name;  // the output as messages name it
    int output_descriptor;    // an empty file for the result, or -1
    void (*decoded)();        // called once the input is decoded; may be null
};

// Loads job.input_path, checks it, thresholds it with the region size that
// job.region_size_text gives and writes the result, as a TIFF, into
// job.output_descriptor. Returns the exit status: exit_written only when
// the result is complete there, and the bitmaps released.
int process_image(const image_job& job);
