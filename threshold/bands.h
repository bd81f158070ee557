// Splitting the scan lines of an image into bands, one per thread.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Runs work(context, k) for k = 0 ... count - 1, each on a thread of its
// own, the last on the calling thread, and returns when all are done. A
// band whose thread cannot be started runs on the calling thread.
void for_each_band(size_t count, void (*work)(void* context, size_t k), void* context);

}  // namespace entrosplit::detail
