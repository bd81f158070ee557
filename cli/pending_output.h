// The output file while it is being made. The driver's process owns it: it
// creates it before the image process starts, renames it into place when
// that process has written it completely, and removes it on every other
// outcome, its own interruption by any catchable signal included. Only
// SIGKILL of this process can leave it behind.
#pragma once

// Creates a new empty file beside path, named path followed by ".XXXXXX",
// with the permissions a plainly created file would have. Returns its
// descriptor, or -1 when it cannot be created.
int create_pending_output(const char* path);

// Renames the pending file over its path. Returns true when the path holds
// it; otherwise the pending file is removed.
bool commit_pending_output();

// Removes the pending file, if there is one.
void discard_pending_output();
