#include "input/decode_budget.h"

#include "common/exit_status.h"
#include "common/messages.h"
#include "common/page_channel.h"
#include "common/saturating.h"

#include "common/library_messages.h"
#include "input/formats/formats.h"

#include <cxxabi.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

namespace {

bool enabled = false;
rlim_t starting_soft_limit = RLIM_INFINITY;
rlim_t starting_address_space = RLIM_INFINITY;
bool address_space_capped = false;
void (*starting_action)(int) = SIG_DFL;
// Written by the signal handler, so made beforehand.
std::string overrun_line;
// Written when memory has run out, so made beforehand too.
std::string no_memory_line;
std::terminate_handler starting_terminate = nullptr;

extern "C" void end_overrun_decoding(int) {
    say_direct_error(overrun_line);
    _exit(exit_failed);
}

// User and system time together, because RLIMIT_CPU counts both.
double processor_seconds_used() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The hard limit is read and written back unchanged, since an unprivileged process could not raise
// it again once lowered.
void set_soft_limit(rlim_t seconds) {
    rlimit limit = {};
    if (getrlimit(RLIMIT_CPU, &limit) == 0) {
        limit.rlim_cur = seconds;
        setrlimit(RLIMIT_CPU, &limit);
    }
}

}  // namespace

uint64_t decode_budget_seconds(uint64_t width, uint64_t height, FREE_IMAGE_FORMAT format) {
    const uint64_t pixels = saturating_mul(width, height);
    const bool slow = traits_of(format).decodes_slowly;
    return base_decode_seconds + pixels / (slow ? slowly_decoded_pixels_a_second : decoded_pixels_a_second);
}

namespace {

// Memory ran out: the cap lifted, so that the lines can be written, and
// the image process ended.
[[noreturn]] void end_out_of_memory() {
    end_memory_cap();
    say_direct_error(no_memory_line);
    finish_library_messages();
    std::fflush(nullptr);
    _exit(exit_failed);
}

void end_on_bad_alloc() {
    const std::type_info* thrown = abi::__cxa_current_exception_type();
    if (thrown && *thrown == typeid(std::bad_alloc)) {
        end_out_of_memory();
    }
    starting_terminate();
}

}  // namespace

void enable_decode_budgets() {
    no_memory_line = message_prefix + std::string(no_memory_text) + "\n";
    starting_terminate = std::set_terminate(end_on_bad_alloc);
    rlimit limit = {};
    if (getrlimit(RLIMIT_CPU, &limit) == 0) {
        enabled = true;
        starting_soft_limit = limit.rlim_cur;
        starting_action = std::signal(SIGXCPU, SIG_DFL);
        std::signal(SIGXCPU, starting_action);
    }
}

void start_decode_budget(const char* path, uint64_t seconds) {
    rlimit limit = {};
    if (!enabled || getrlimit(RLIMIT_CPU, &limit) != 0) {
        return;
    }
    // In whole seconds, past what this process has used so far, and below
    // any hard limit the caller set, at which the process would be killed
    // without a word.
    const double used = processor_seconds_used();
    // RLIMIT_CPU counts from the start of the process: with 2.4 s used and 3 s granted, the limit
    // is 5.4 rounded up, 6.
    const double wanted = std::ceil(used + static_cast<double>(seconds));
    rlim_t soft =
        wanted >= static_cast<double>(RLIM_INFINITY - 1) ? RLIM_INFINITY - 1 : static_cast<rlim_t>(wanted);
    // With 2.4 s used, 12 wanted and a hard limit of 10, the soft limit becomes 9 and the message
    // says 7 s (6.6 rounded).
    if (limit.rlim_max != RLIM_INFINITY && soft >= limit.rlim_max) {
        soft = limit.rlim_max > 1 ? limit.rlim_max - 1 : limit.rlim_max;
    }
    // The budget, or what the caller's limit leaves of it.
    const double allowed =
        static_cast<double>(soft) < wanted ? static_cast<double>(soft) - used : static_cast<double>(seconds);
    overrun_line = message_prefix +
                   formatted(decode_overrun_text, path,
                             allowed > 0 ? static_cast<unsigned long long>(std::llround(allowed)) : 0ull) +
                   "\n";
    // The message is complete before the handler that prints it is installed, and the handler is
    // in place before the limit that can trigger it.
    std::signal(SIGXCPU, end_overrun_decoding);
    set_soft_limit(soft);
}

void end_decode_budget() {
    if (enabled) {
        // The limit goes back first, so that a budget running out at this moment still meets the
        // handler and not the starting action.
        set_soft_limit(starting_soft_limit);
        std::signal(SIGXCPU, starting_action);
    }
}

void start_allocation_guard(const char* path) {
    if (starting_terminate) {
        no_memory_line = message_prefix + formatted(decode_no_memory_text, path) + "\n";
        std::set_new_handler(end_out_of_memory);
    }
}

void end_allocation_guard() {
    if (starting_terminate) {
        std::set_new_handler(nullptr);
        no_memory_line = message_prefix + std::string(no_memory_text) + "\n";
    }
}

void start_zeroed_allocations() {
    // glibc fills a new block with the perturb byte's complement and a freed
    // one with the byte itself.
    if (enabled) {
        mallopt(M_PERTURB, 0xFF);
    }
}

void end_zeroed_allocations() {
    if (enabled) {
        restore_allocation_fill();
    }
}

void restore_allocation_fill() {
    const char* perturb = std::getenv("MALLOC_PERTURB_");
    mallopt(M_PERTURB, perturb ? std::atoi(perturb) : 0);
}

namespace {

// The address space this process holds, in bytes; 0 when it cannot be told.
uint64_t address_space_held() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    const bool read = statm && std::fscanf(statm, "%llu", &pages) == 1;
    if (statm) {
        std::fclose(statm);
    }
    const long page_size = sysconf(_SC_PAGESIZE);
    return read && page_size > 0 ? pages * static_cast<uint64_t>(page_size) : 0;
}

}  // namespace

void start_memory_cap(uint64_t bytes) {
    rlimit limit = {};
    const uint64_t held = address_space_held();
    if (!enabled || bytes == 0 || held == 0 || getrlimit(RLIMIT_AS, &limit) != 0) {
        return;
    }
    // Compared by subtraction because held + bytes could wrap. The result stays below
    // RLIM_INFINITY, which would mean no limit at all.
    const uint64_t wanted = bytes > RLIM_INFINITY - 1 - held ? RLIM_INFINITY - 1 : held + bytes;
    if (wanted >= limit.rlim_cur) {
        return;  // the caller's own limit is nearer
    }
    starting_address_space = limit.rlim_cur;
    limit.rlim_cur = wanted;
    // Set only when the limit really changed, so that end_memory_cap never writes back a value
    // that was not saved.
    address_space_capped = setrlimit(RLIMIT_AS, &limit) == 0;
}

void end_memory_cap() {
    rlimit limit = {};
    if (address_space_capped && getrlimit(RLIMIT_AS, &limit) == 0) {
        limit.rlim_cur = starting_address_space;
        setrlimit(RLIMIT_AS, &limit);
    }
    address_space_capped = false;
}
