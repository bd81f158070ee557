// The names that are not files to replace: "-" for standard input or
// output, as command-line tools take it (the one test of it), and devices.
#pragma once

#include <sys/stat.h>

// Whether path names standard input or output.
inline bool is_standard_stream(const char* path) {
    return path[0] == '-' && path[1] == '\0';
}

// Whether path names a character device, a FIFO or a socket (/dev/null, a
// named pipe): an output written into, not replaced.
inline bool is_device(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 &&
           (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}
