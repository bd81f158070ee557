#include "image_process.h"

#include "decode_budget.h"
#include "exit_status.h"
#include "isolated_run.h"
#include "library_messages.h"
#include "messages.h"

#include <malloc.h>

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
