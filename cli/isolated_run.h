// A run in a child process of its own. Some of FreeImage's decoders crash on
// damaged files (a truncated run-length TARGA file, for one); in a child,
// such a crash ends only the child, and the driver still reports it.
#pragma once

// Facts the child can tell its parent, as it learns them.
enum child_event : unsigned {
    event_decoded = 1,        // the input image is decoded
    event_stdout_failed = 2,  // standard output could not be written
};

struct isolated_outcome {
    enum { exited, killed, timed_out, not_started } how;
    int status;         // exited: the child's exit status
    int signal_number;  // killed: the signal that ended it
    int error;          // not_started: errno of the failure
    unsigned events;    // child_event bits the child reported
};

// Runs work(context) in a child process and waits for it, for at most
// timeout_seconds when that is above 0: then the child is killed. In the
// child, the signal dispositions the program started with are put back,
// and the child dies with its parent.
isolated_outcome run_isolated(int (*work)(void*), void* context, double timeout_seconds);

// In the child: tells the parent. Does nothing outside run_isolated.
void report_to_parent(child_event event);
