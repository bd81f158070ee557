// Waiting with a deadline, as --timeout sets one: time_point::max() is none.
#pragma once

#include <chrono>

using deadline_clock = std::chrono::steady_clock;

// The time seconds from now; none for 0 or less.
deadline_clock::time_point deadline_after(double seconds);

// Waits until descriptor is ready for events (poll's POLLIN, POLLOUT) or
// the deadline passes; a signal does not end the wait. 1: ready, 0: the
// deadline passed, -1: poll failed (errno).
int poll_until(int descriptor, short events, deadline_clock::time_point deadline);
