// "-" for standard input or output, as command-line tools take it: the one
// test of it.
#pragma once

// Whether path names standard input or output.
inline bool is_standard_stream(const char* path) {
    return path[0] == '-' && path[1] == '\0';
}
