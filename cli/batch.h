// A batch: many inputs, each written into one folder under its own name,
// several at once, each exactly as a run of it alone would be.
#pragma once

#include "command_line/options.h"

// Runs the batch that parse_command_line read (command::batch): refuses,
// before any file is read, a folder, format, region size or pair of inputs
// that cannot be used (exit_usage); else runs every input, each in a
// process of its own as run_file runs it, says what each said, named by its
// input, one line for each that failed and a summary line. exit_written
// when every output was written, else exit_failed.
int run_batch(const run_options& options);
