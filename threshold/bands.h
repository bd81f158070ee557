// Splitting the scan lines of an image into bands, one per thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace entrosplit::detail {

struct band {
    int64_t first_row;
    int64_t end_row;  // one past the last
};

// The number of bands for height scan lines on `threads` threads: never
// more than there are scan lines.
size_t band_count(int64_t height, int threads);

// Band k of count, all of nearly equal height, in order from scan line 0.
band band_of(int64_t height, size_t count, size_t k);

// Runs work(context, k) for k = 0 ... count - 1, each on a thread of its
// own, the last on the calling thread, and returns when all are done. A
// band whose thread cannot be started runs on the calling thread.
void for_each_band(size_t count, void (*work)(void* context, size_t k), void* context);

}  // namespace entrosplit::detail
