// The program's exit statuses, for scripts (the README's exit-status table).
#pragma once

constexpr int exit_written = 0;  // the output was written
constexpr int exit_failed = 1;   // the input could not be processed or the output not written
constexpr int exit_usage = 2;    // wrong arguments, or a region size out of range
