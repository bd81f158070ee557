// The output file while it is being made. The driver's process owns it: it
// creates it before the image process starts, renames it into place when
// that process has written it completely, and removes it on every other
// outcome, its own interruption by any catchable signal included. Only
// SIGKILL of this process can leave it behind.
#pragma once

#include <chrono>
#include <string>

// The pending file, open, where it goes once it is complete, and how
// messages name both.
struct pending_output {
    const char* path = nullptr;  // the output as given; "-": standard output
    bool to_standard_output = false;
    // A character device, a FIFO or a socket: written into, not renamed
    // over. Standard output and devices get their file complete or not at
    // all: it is made in standard_output_directory().
    bool to_device = false;
    std::string final_path;  // the link's target; empty: standard output
    int descriptor = -1;     // the pending file, open; -1: none
    int error = 0;           // errno of a file that could not be made
};

// Creates a new empty file beside path, named path followed by ".XXXXXX"
// (the name cut short where it would not fit the file system's limit). A
// path that is a symbolic link is followed, dangling or not, so that the
// file beside its target is made and the link is kept. The file gets the
// permissions of the file it will replace, or those a plainly created file
// would have. For path "-" (standard output) and for a path that names a
// device, it is made in standard_output_directory() instead. Returns its
// descriptor, which stays open until the file is committed or discarded,
// or -1 with errno (and output.error) set when it cannot be created.
int create_pending_output(const char* path, pending_output& output);

// Whether the file is made in standard_output_directory(), not beside the
// output.
bool in_temporary_directory(const pending_output& output);

// The output as a failed commit names it: its path, or "to standard
// output".
const char* output_name(const pending_output& output);

// The pending file as a failed write into it names it: the output's, or
// the file in the temporary directory for standard output and devices.
std::string pending_file_name(const pending_output& output);

// $TMPDIR, or /tmp.
const char* standard_output_directory();

enum class commit_result { committed, failed, timed_out };

// Renames the pending file over its path (its target, for a symbolic
// link), or for "-" and devices copies it there, waiting for a FIFO's
// reader and for a non-blocking one as long as it takes, but not past the
// deadline, and removes it. committed: the path, or standard output, holds it all;
// failed: errno says why. The pending file is removed in any case.
commit_result commit_pending_output(pending_output& output, std::chrono::steady_clock::time_point deadline);

// Removes the pending file, if there is one.
void discard_pending_output(pending_output& output);
