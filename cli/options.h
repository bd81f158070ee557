// The command line: options first, then input_file and region_size.
#pragma once

#include <cstdint>

struct run_options {
    const char* input_path = nullptr;
    const char* region_size_text = nullptr;
    int threads = 0;  // 0: one per processor this process may run on
    bool verbose = false;
};

enum class command { run, help, version, usage, refused };

// Reads argv in GNU style: options are recognised only before input_file
// ("-" is standard input, not an option), "--" ends them, long options take
// "--name value" or "--name=value". Fills options for command::run; for
// command::refused, has said why on standard error.
command parse_command_line(int argc, char** argv, run_options& options);

// The usage line, then one line per option.
void print_help();
