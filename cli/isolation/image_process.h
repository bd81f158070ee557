// What the image process runs, in the child that run_isolated starts: the
// run proper, then what it must tell the driver's process before it ends.
// Everything in this unit runs in the child; driver.cpp runs in the parent.
#pragma once

#include "process_image.h"

// The job's callback for a decoded input: tells the parent, so that a crash
// after it is reported as the library's, not as a failed load, and keeps
// from then on the memory that is freed, which the process's end returns.
void report_decoded();

// run_isolated's work: context is the image_job. Enables the decoding
// budgets, runs process_image, flushes what the library said and reports
// a standard output that could not be written. Returns the exit status.
int run_image_process(void* context);
