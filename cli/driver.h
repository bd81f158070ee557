// The program: command line in, filtered.tif out.
#pragma once

// Runs entrosplit <input_file> <region_size (int)> and returns the exit
// status (messages.h). The usage line, the load and colour-mode messages
// and the library's messages go to standard output, which scripts read;
// the other complaints go to standard error, each one line starting
// "entrosplit: ".
int run_driver(int argc, char** argv);
