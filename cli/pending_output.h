// The output file while it is being made. The driver's process owns it: it
// creates it before the image process starts, renames it into place when
// that process has written it completely, and removes it on every other
// outcome, its own interruption by any catchable signal included. Only
// SIGKILL of this process can leave it behind.
#pragma once

// Creates a new empty file beside path, named path followed by ".XXXXXX",
// with the permissions a plainly created file would have; for path "-"
// (standard output) and for a path that names a character device, a FIFO
// or a socket, in $TMPDIR or /tmp instead. Returns its descriptor, which
// stays open until the file is committed or discarded, or -1 with errno
// set when it cannot be created.
int create_pending_output(const char* path);

// Renames the pending file over its path, or for "-" and devices copies it
// there and removes it. Returns true when the path, or standard output,
// holds it all, else false with errno set; the pending file is removed in
// any case.
bool commit_pending_output();

// Removes the pending file, if there is one.
void discard_pending_output();
