// The one loop around read(2): interrupted reads are retried, and a
// descriptor that someone left non-blocking is waited on, never failed.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// What read(2) gives: bytes read, 0 at the end, -1 with errno on an error.
inline ssize_t read_some(int descriptor, void* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(descriptor, buffer, size);
        if (got >= 0) {
            return got;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready = {descriptor, POLLIN, 0};
            poll(&ready, 1, -1);
        } else if (errno != EINTR) {
            return -1;
        }
    }
}
