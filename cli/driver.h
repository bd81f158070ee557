// The program: command line in, filtered.tif out.
#pragma once

// Exit statuses, for scripts.
constexpr int exit_written = 0;  // filtered.tif was written
constexpr int exit_failed = 1;   // the input could not be processed or the output not written
constexpr int exit_usage = 2;    // wrong arguments, or a region size out of range

// Runs entrosplit <input_file> <region_size (int)> and returns the exit
// status. Its own texts go to standard output; lines of ours that the
// classic tool never printed go to standard error, starting "entrosplit: ".
int run_driver(int argc, char** argv);
