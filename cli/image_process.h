// The image process, the child that run_isolated starts: what runs in it
// (the run over its pages, then what it must tell the driver's process
// before it ends), and how the driver reads its end. Everything but
// classify_child_end runs in the child; driver.cpp runs in the parent.
#pragma once

#include "isolation/isolated_run.h"
#include "run_pages.h"

// Facts the image process tells the driver's process, as it learns them.
enum image_process_event : unsigned {
    event_decoded = 1,        // the input image is decoded
    event_stdout_failed = 2,  // standard output could not be written
};

// The job's callback before a page is decoded: one block of the heap set
// aside for the page and its result, backed by 2 MiB pages where the
// kernel can (bytes: page_memory_bytes; small pages are left as they are).
void prepare_page_memory(uint64_t bytes);

// The job's callback for a decoded input: tells the parent, so that a crash
// after it is reported as the library's, not as a failed load, and keeps
// from then on the memory that is freed, which the process's end returns.
void report_decoded();

// run_isolated's work: context is the pages_job. Enables the decoding
// budgets, runs run_pages, flushes what the library said and reports
// a standard output that could not be written. Returns the exit status.
int image_process_main(void* context);

// How a run in the image process ended, as the driver reports it.
enum class child_end {
    written,       // exited with exit_written: the output is to be put in place
    exited,        // with another status of its own, the run's
    timed_out,     // --timeout ran out and the child was ended
    not_started,   // no child process, or it could not be waited for
    killed,        // SIGKILL from outside, as the out-of-memory killer ends processes
    load_crashed,  // a crash before the image was decoded: a failed load
    crashed,       // a crash after it
    interrupted,   // any other signal, sent from outside: the program ends the same way
};

// Everything the driver acts on, read from the outcome in this one place.
struct child_verdict {
    child_end end;
    int status;         // written, exited: the child's exit status
    int signal_number;  // interrupted: the signal to end with
    int error;          // not_started: errno of the failure
    // interrupted: how the run failed should that signal not end the
    // driver's process (load_crashed or crashed).
    child_end unless_ended;
    bool stdout_failed;  // the child could not write standard output
};
child_verdict classify_child_end(const isolated_outcome& outcome);
