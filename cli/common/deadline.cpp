/*
 * Fixes a timeout as one point on the steady clock, from which each round of the wait works out
 * the time left.
 */
#include "common/deadline.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

deadline_clock::time_point deadline_after(double seconds) {
    if (seconds <= 0) {
        return deadline_clock::time_point::max();
    }
    return deadline_clock::now() +
           std::chrono::duration_cast<deadline_clock::duration>(std::chrono::duration<double>(seconds));
}

int poll_until(int descriptor, short events, deadline_clock::time_point deadline) {
    for (;;) {
        int wait_ms = -1;
        if (deadline != deadline_clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - deadline_clock::now())
                    .count();
            // Less than a millisecond left truncates to 0 and counts as passed; the descriptor is
            // then not polled, even if ready.
            if (left <= 0) {
                return 0;
            }
            // A millisecond over, so that the deadline has passed when poll
            // gives up.
            wait_ms = static_cast<int>(std::min<long long>(left + 1, INT_MAX));
        }
        pollfd ready = {descriptor, events, 0};
        const int polled = poll(&ready, 1, wait_ms);
        if (polled > 0) {
            return 1;
        }
        // A signal or an expired wait goes round again, so signals cannot stretch the deadline.
        if (polled < 0 && errno != EINTR) {
            return -1;
        }
    }
}
