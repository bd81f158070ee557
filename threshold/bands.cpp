#include "bands.h"

#include <entrosplit/threshold.h>

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace entrosplit::detail {

bool accepts_thread_count(int threads) {
    return threads >= 0 && threads <= max_threads;
}

int thread_total(int threads) {
    if (threads > 0) {
        return threads;
    }
    cpu_set_t processors;
    if (sched_getaffinity(0, sizeof processors, &processors) != 0) {
        return 1;
    }
    return std::clamp(CPU_COUNT(&processors), 1, max_threads);
}

size_t band_count(int64_t height, int threads) {
    return static_cast<size_t>(std::clamp<int64_t>(height, 1, thread_total(threads)));
}

band band_of(int64_t height, size_t count, size_t k) {
    const auto bands = static_cast<int64_t>(count);
    const auto index = static_cast<int64_t>(k);
    return {height * index / bands, height * (index + 1) / bands};
}

void for_each_band(size_t count, void (*work)(void* context, size_t k), void* context) {
    if (count == 0) {
        return;
    }
    // No caller asks for more bands than threads.
    std::thread threads[max_threads];
    const size_t started_limit = std::min(count - 1, std::size(threads));
    size_t started = 0;
    for (; started < started_limit; ++started) {
        // std::thread reports a thread it cannot start only by throwing.
        try {
            threads[started] = std::thread(work, context, started);
        } catch (const std::system_error&) {
            break;
        }
    }
    for (size_t k = started; k < count; ++k) {
        work(context, k);
    }
    for (size_t k = 0; k < started; ++k) {
        threads[k].join();
    }
}

}  // namespace entrosplit::detail
