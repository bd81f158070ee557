// A run in a child process of its own: should the work crash, spin or run
// out of memory, that ends only the child, and the parent learns how it
// ended and what the child had told it by then.
#pragma once

// What became of the child, as waitpid and the events pipe tell it.
struct isolated_outcome {
    // not_started: no child could be started, or waited for.
    enum { exited, signalled, timed_out, not_started } how;
    int status;         // exited: the child's exit status
    int signal_number;  // signalled: the signal that ended it
    int error;          // not_started: errno of the failure
    unsigned events;    // the bits the child reported (report_to_parent)
};

// Runs work(context) in a child process and waits for it, for at most
// timeout_seconds when that is above 0: then the child is killed. In the
// child, the signal dispositions the program started with are put back,
// and the child dies with its parent.
isolated_outcome run_isolated(int (*work)(void*), void* context, double timeout_seconds);

// In the child: tells the parent a fact, one bit of the caller's own
// meaning (1 to 128), which the outcome's events then hold. Does nothing
// outside run_isolated.
void report_to_parent(unsigned event);

// Whether the process that signal_number ended crashed, rather than being
// stopped from outside.
bool is_crash(int signal_number);
