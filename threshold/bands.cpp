#include "bands.h"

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

namespace {

// What crew thread k does: band k of every stage that has one, until the
// crew ends.
void serve(band_crew* crew, size_t k) {
    uint64_t done = 0;
    std::unique_lock<std::mutex> lock(crew->mutex);
    for (;;) {
        // A stage still to do comes before the end.
        crew->wake.wait(lock, [&] { return crew->stage != done || crew->ending; });
        if (crew->stage == done) {
            return;
        }
        done = crew->stage;
        void (*const work)(void*, size_t) = crew->work;
        void* const context = crew->context;
        const bool has_band = k < crew->count;
        lock.unlock();
        if (has_band) {
            work(context, k);
        }
        lock.lock();
        if (--crew->busy == 0) {
            crew->idle.notify_one();
        }
    }
}

}  // namespace

band_crew::~band_crew() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    wake.notify_all();
    for (size_t k = 0; k < started; ++k) {
        threads[k].join();
    }
}

namespace {

// Runs a stage on the crew; with last, its threads end when it is done, so
// that none waits to be woken only to end.
void run_stage(band_crew& crew, size_t count, void (*work)(void* context, size_t k), void* context,
               bool last) {
    if (count == 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(crew.mutex);
        crew.work = work;
        crew.context = context;
        crew.count = count;
        ++crew.stage;
        crew.busy = crew.started;
        crew.ending = last;
    }
    if (crew.started > 0) {
        crew.wake.notify_all();
    }
    // Threads the crew lacks for this stage start with its work already
    // set; after one fails to start, no more are tried. No caller asks for
    // more bands than threads.
    const size_t wanted = std::min(count - 1, std::size(crew.threads));
    while (!crew.cannot_start && crew.started < wanted) {
        {
            const std::lock_guard<std::mutex> lock(crew.mutex);
            ++crew.busy;
        }
        // std::thread reports a thread it cannot start only by throwing.
        try {
            crew.threads[crew.started] = std::thread(serve, &crew, crew.started);
            ++crew.started;
        } catch (const std::system_error&) {
            const std::lock_guard<std::mutex> lock(crew.mutex);
            --crew.busy;
            crew.cannot_start = true;
        }
    }
    for (size_t k = std::min(crew.started, count); k < count; ++k) {
        work(context, k);
    }
    std::unique_lock<std::mutex> lock(crew.mutex);
    crew.idle.wait(lock, [&] { return crew.busy == 0; });
}

}  // namespace

void for_each_band(band_crew& crew, size_t count, void (*work)(void* context, size_t k), void* context) {
    run_stage(crew, count, work, context, false);
}

void for_each_band(size_t count, void (*work)(void* context, size_t k), void* context) {
    band_crew crew;
    run_stage(crew, count, work, context, true);
}

}  // namespace entrosplit::detail
