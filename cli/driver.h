// The program: command line in, filtered.tif out.
#pragma once

// Exit statuses, for scripts.
constexpr int exit_written = 0;  // filtered.tif was written
constexpr int exit_failed = 1;   // the input could not be processed or the output not written
constexpr int exit_usage = 2;    // wrong arguments, or a region size out of range

// Runs entrosplit <input_file> <region_size (int)> and returns the exit
// status. The usage line, the load and colour-mode messages and the
// library's messages go to standard output, which scripts read; the other
// complaints go to standard error, each one line starting "entrosplit: ".
int run_driver(int argc, char** argv);

// The run proper, in this process: loads input_path, checks it, thresholds
// it with the region size that region_size_text gives and saves
// filtered.tif. Returns the exit status. run_driver runs it in a child
// process; a fault inside an image decoder would end this process.
int process_image(const char* input_path, const char* region_size_text);
