// The program's entry, in the driver's process: the command line read, the
// output file made and owned (pending_output.h), the image process started
// (image_process.h) and how it ended reported.
#pragma once

// Runs entrosplit [OPTIONS] <input_file> <region_size (int)> and returns
// the exit status (exit_status.h). The usage line, the load and colour-mode
// messages and the library's framed messages go to standard output, which
// scripts read, or to standard error when standard output carries the
// image (-o -); every other complaint goes to standard error, one line
// starting "entrosplit: " (messages.h).
int run_driver(int argc, char** argv);

struct run_options;

// The run of one input that parse_command_line has read and checked, as
// run_driver runs it: the output made and owned, the image process started
// and how it ended reported. Returns the exit status.
int run_file(const run_options& options);
