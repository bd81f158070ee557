// Several pages of one input at once, each in a process of the image
// process's own: a page is decoded, thresholded and encoded there, and
// what it says and its outcome come back through a pipe (common/
// page_channel.h), to be said, reported and written here page by page, in
// the order of the pages, as the pages one after the other would have.
#pragma once

#include "common/page_metadata.h"
#include "output/tiff_pages.h"

// One page's outcome as the process that worked on it hands it over.
struct handed_page {
    int status = 0;            // the page's exit status there
    bool left_out = false;     // said to be left out (--skip-bad-pages)
    bool thresholded = false;  // metadata holds the page's
    bool encoded = false;      // and page its pixels, to be added
    page_metadata metadata;
    encoded_tiff_page page;
};

struct page_work {
    int count = 0;  // pages 0 ... count - 1
    // In a worker: page k through the run, its outcome into page; returns
    // its exit status.
    int (*work)(void* context, int k, handed_page& page) = nullptr;
    // Here: before page k's lines are said.
    void (*starting)(void* context, int k) = nullptr;
    // Here: page k's outcome, once its lines are said; returns its exit
    // status.
    int (*take)(void* context, int k, const handed_page& page) = nullptr;
    void* context = nullptr;
};

// The processors this process may run on, at least 1.
int usable_processors();

// Runs the pages in `workers` processes (fewer where no more can be
// started), page k in the (k % workers)-th, which stops after a page that
// fails. Takes them in order up to the first whose status is not
// exit_written, into status, or exit_written; the pages after it are
// dropped unsaid. A worker that ends without its page's outcome ends this
// process as it ended, once what it said of the page is said. False, with
// nothing done, when no worker could be started.
bool run_pages_at_once(const page_work& work, int workers, int& status);
