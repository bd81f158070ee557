// A run in a child process of its own. Some of FreeImage's decoders crash on
// damaged files (a truncated run-length TARGA file, for one); in a child,
// such a crash ends only the child, and the driver still reports it.
#pragma once

// Facts the child can tell its parent, as it learns them.
enum child_event : unsigned {
    event_decoded = 1,        // the input image is decoded
    event_stdout_failed = 2,  // standard output could not be written
};

// What became of the child, as waitpid and the events pipe tell it.
struct isolated_outcome {
    // not_started: no child could be started, or waited for.
    enum { exited, signalled, timed_out, not_started } how;
    int status;         // exited: the child's exit status
    int signal_number;  // signalled: the signal that ended it
    int error;          // not_started: errno of the failure
    unsigned events;    // child_event bits the child reported
};

// How a run in the image process ended, as the driver reports it: the one
// place where an outcome is read.
enum class child_end {
    exited,        // with a status of its own, the run's
    timed_out,     // --timeout ran out and the child was ended
    not_started,   // no child process, or it could not be waited for
    killed,        // SIGKILL from outside, as the out-of-memory killer ends processes
    load_crashed,  // a crash before the image was decoded: a failed load
    crashed,       // a crash after it
    interrupted,   // any other signal, sent from outside: the program ends the same way
};
child_end classify_child_end(const isolated_outcome& outcome);

// Runs work(context) in a child process and waits for it, for at most
// timeout_seconds when that is above 0: then the child is killed. In the
// child, the signal dispositions the program started with are put back,
// and the child dies with its parent.
isolated_outcome run_isolated(int (*work)(void*), void* context, double timeout_seconds);

// In the child: tells the parent. Does nothing outside run_isolated.
void report_to_parent(child_event event);
