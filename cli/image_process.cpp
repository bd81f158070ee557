#include "image_process.h"

#include "common/exit_status.h"
#include "common/library_messages.h"
#include "common/messages.h"
#include "common/progress.h"
#include "input/decode_budget.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Blocks up to this size come from the heap while the process keeps its
// memory.
constexpr int largest_heap_block = 1 << 30;
// glibc's own threshold, from which a block gets a mapping of its own.
constexpr int default_mmap_threshold = 128 * 1024;

// Once the input is decoded, the image process ends soon after it frees
// the engine's tables and its bitmaps, and its end returns all its memory at
// once. Handing each large block back as it is freed (munmap, with a TLB
// shootdown on every processor the engine's threads ran on) only costs
// time. The decoders' own large blocks, freed before, went back at once
// (each had a mapping of its own), so that they leave no hole in the heap.
void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, largest_heap_block);
    mallopt(M_TRIM_THRESHOLD, -1);
}

// Pages smaller than this keep the C library's usual placement, as numpy
// does for arrays below 4 MiB.
constexpr uint64_t min_huge_page_bytes = uint64_t{4} << 20;
constexpr uint64_t huge_page_bytes = uint64_t{2} << 20;
// At most this much of the block is advised. A run's huge pages are fresh
// ones, and where the machine is a virtual one that hands free memory back
// to its host, fresh ones are often memory the host must fault in again,
// dearer than their small pages' faults (doc/performance.md); past this a
// page takes small pages, whose faults draw on memory just freed.
constexpr uintptr_t max_advised_bytes = uintptr_t{32} << 20;
// For the decoder's own small blocks, which may come first.
constexpr uint64_t decoder_slack = uint64_t{64} << 10;

}  // namespace

// Faulting in a decoded page 4 KiB at a time costs more than the engine's
// whole first pass on two cores (doc/performance.md); in 2 MiB pages it
// takes a dozen faults. The decoder
// allocates the bitmap with malloc, where no advice reaches it first, so
// the heap grows here by a block the size of the page and its result (a
// huge page more, for the unaligned ends), which is advised and freed
// again. With trimming off the heap keeps it, and the bitmap, the next
// large block asked for, is served from it, then the result, which also
// spares their munmap on release. Only this
// block is taken from the heap whatever its size, and it is neither
// filled nor cleared even under MALLOC_PERTURB_. Nothing is set aside that
// the run does not take anyway, but that huge page.
void prepare_page_memory(uint64_t bytes) {
    if (bytes < min_huge_page_bytes || bytes >= largest_heap_block - huge_page_bytes - decoder_slack) {
        return;
    }
    const size_t size = bytes + huge_page_bytes + decoder_slack;
    mallopt(M_TRIM_THRESHOLD, -1);
    mallopt(M_PERTURB, 0);
    mallopt(M_MMAP_THRESHOLD, largest_heap_block);
    void* block = std::malloc(size);
    mallopt(M_MMAP_THRESHOLD, default_mmap_threshold);
    if (block) {
        const long page = sysconf(_SC_PAGESIZE);
        const auto mask = static_cast<uintptr_t>(page > 0 ? page : 4096) - 1;
        const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + mask) & ~mask;
        const uintptr_t end =
            std::min((reinterpret_cast<uintptr_t>(block) + size) & ~mask, start + max_advised_bytes);
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        std::free(block);
    }
    restore_allocation_fill();
}

void report_decoded() {
    report_to_parent(event_decoded);
    keep_freed_memory();
}

int image_process_main(void* context) {
    enable_decode_budgets();
    const int status = run_pages(*static_cast<const pages_job*>(context));
    clear_progress();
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
