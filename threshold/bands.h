// Splitting the scan lines of an image into bands, one per thread.
#pragma once

#include <entrosplit/threshold.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace entrosplit::detail {

struct band {
    int64_t first_row;
    int64_t end_row;  // one past the last
};

// Whether a call takes `threads`: 0 ... max_threads.
bool accepts_thread_count(int threads);

// The threads a call runs on: `threads` (1 ... max_threads, already
// checked), or for 0 one per processor this process may run on.
int thread_total(int threads);

// The number of bands for height scan lines (or rows of tiles) on `threads`
// threads, 0 meaning one per processor: never more than there are of
// either. Every stage splits its work by this count, the thresholding
// engine then taking fewer where its bands would not be worth a thread
// (bands_for).
size_t band_count(int64_t height, int threads);

// Band k of count, all of nearly equal height, in order from scan line 0.
band band_of(int64_t height, size_t count, size_t k);

// Threads that serve the bands of one run, stage after stage: started at
// the first stage that needs them and woken for each after, since starting
// a thread costs several times what waking one does (doc/performance.md).
// Destroying the crew ends them.
struct band_crew {
    band_crew() = default;
    band_crew(const band_crew&) = delete;
    band_crew& operator=(const band_crew&) = delete;
    ~band_crew();

    std::thread threads[max_threads];
    size_t started = 0;
    bool cannot_start = false;
    std::mutex mutex;
    std::condition_variable wake;  // a new stage, or the end
    std::condition_variable idle;  // the stage's last thread is done
    void (*work)(void* context, size_t k) = nullptr;
    void* context = nullptr;
    size_t count = 0;
    uint64_t stage = 0;
    size_t busy = 0;
    bool ending = false;
};

// Runs work(context, k) for k = 0 ... count - 1, band k on the crew's
// thread k and the last on the calling thread, and returns when all are
// done, starting the threads up to count - 1 that the crew does not have
// yet. A band whose thread could not be started runs on the calling thread.
void for_each_band(band_crew& crew, size_t count, void (*work)(void* context, size_t k), void* context);

// The same for a single stage, on threads of its own.
void for_each_band(size_t count, void (*work)(void* context, size_t k), void* context);

}  // namespace entrosplit::detail
