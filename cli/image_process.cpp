#include "image_process.h"

#include "common/exit_status.h"
#include "common/library_messages.h"
#include "common/messages.h"
#include "input/decode_budget.h"

#include <malloc.h>

#include <csignal>
#include <cstdio>

namespace {

// Once the input is decoded, the image process ends soon after it frees
// the engine's tables and its bitmaps, and its end returns all its memory at
// once. Handing each large block back as it is freed (munmap, with a TLB
// shootdown on every processor the engine's threads ran on) only costs
// time. The decoders' own blocks, freed before, still go back at once, so
// that they leave no hole in the heap.
void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
}

}  // namespace

void report_decoded() {
    report_to_parent(event_decoded);
    keep_freed_memory();
}

int run_image_process(void* context) {
    enable_decode_budgets();
    const int status = process_image(*static_cast<const image_job*>(context));
    finish_library_messages();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("%s", stdout_failed_text);
        report_to_parent(event_stdout_failed);
    }
    return status;
}

namespace {

child_end how_it_ended(const isolated_outcome& outcome, child_end crash) {
    switch (outcome.how) {
        case isolated_outcome::exited:
            return outcome.status == exit_written ? child_end::written : child_end::exited;
        case isolated_outcome::timed_out:
            return child_end::timed_out;
        case isolated_outcome::not_started:
            return child_end::not_started;
        case isolated_outcome::signalled:
            break;
    }
    if (outcome.signal_number == SIGKILL) {
        return child_end::killed;
    }
    return is_crash(outcome.signal_number) ? crash : child_end::interrupted;
}

}  // namespace

child_verdict classify_child_end(const isolated_outcome& outcome) {
    // A crash is the library's once the input is decoded; before, the load failed.
    const child_end crash =
        (outcome.events & event_decoded) == 0 ? child_end::load_crashed : child_end::crashed;
    child_verdict verdict = {};
    verdict.end = how_it_ended(outcome, crash);
    verdict.status = outcome.status;
    verdict.signal_number = outcome.signal_number;
    verdict.error = outcome.error;
    verdict.unless_ended = crash;
    verdict.stdout_failed = (outcome.events & event_stdout_failed) != 0;
    return verdict;
}
