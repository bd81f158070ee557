/*
 * Serves FreeImage's reads and seeks from one input, whether an open file, a mapping or a buffer
 * filled in advance. open_input chooses among these and sets the callbacks, which get the
 * input_source back as their handle. They share its position, kept beside that of the stdio stream
 * when there is one. Requests that reach the end or go past it add to counters, and crossing a
 * limit never returns to the decoder.
 */
#include "input_source.h"

#include "library_messages.h"
#include "messages.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The decoder will not stop: say so as for any failed load, and end.
[[noreturn]] void end_image_process() {
    finish_library_messages();
    // _exit does not flush stdio, so pending output has to go out first.
    std::fflush(nullptr);
    _exit(exit_failed);
}

void (*runaway_action)() = end_image_process;

[[noreturn]] void end_runaway_decoding(const input_source& source) {
    std::fprintf(text_output(), load_failed_line, source.path);
    runaway_action();
    // Reached only if the action returns; it keeps the decoder from resuming.
    _exit(exit_failed);
}

// The limits themselves are still allowed: call 65,536 passes and the next one ends the decoding.
// Seeks add a call with no bytes.
void count_past_end(input_source& source, uint64_t bytes) {
    ++source.calls_past_end;
    source.bytes_past_end += bytes;
    if (source.calls_past_end > max_calls_past_end || source.bytes_past_end > max_bytes_past_end) {
        end_runaway_decoding(source);
    }
}

unsigned DLL_CALLCONV read_input(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto& source = *static_cast<input_source*>(handle);
    if (size == 0 || count == 0) {
        return 0;
    }
    const uint64_t wanted = uint64_t{size} * count;
    // A seek may have left the position beyond the end, where a plain subtraction would wrap.
    const uint64_t available = source.position < source.size ? source.size - source.position : 0;
    if (available < wanted) {
        count_past_end(source, wanted - available);
    }
    uint64_t items = 0;
    if (source.file) {
        items = std::fread(buffer, size, count, source.file);
    } else {
        // Only whole items are delivered: 10 bytes left with size 4 give 2 items, 8 bytes.
        items = std::min<uint64_t>(count, available / size);
        const BYTE* data = source.mapped ? source.mapped : source.bytes.data();
        if (items > 0) {
            std::memcpy(buffer, data + source.position, items * size);
        }
    }
    const uint64_t got = items * size;
    // Overlays the part of the patch that this read covers. With a 4-byte patch at 4, a read of 4
    // bytes from 6 has first 6 and end 8, so patch bytes 2 and 3 go to the start of the buffer.
    if (source.patch_length > 0 && source.position < source.patch_at + source.patch_length &&
        source.patch_at < source.position + got) {
        const uint64_t first = std::max(source.position, source.patch_at);
        const uint64_t end = std::min(source.position + got, source.patch_at + source.patch_length);
        std::memcpy(static_cast<uint8_t*>(buffer) + (first - source.position),
                    source.patch + (first - source.patch_at), end - first);
    }
    source.position += got;
    return static_cast<unsigned>(items);
}

unsigned DLL_CALLCONV write_input(void*, unsigned, unsigned, fi_handle) {
    return 0;
}

int DLL_CALLCONV seek_input(fi_handle handle, long offset, int origin) {
    auto& source = *static_cast<input_source*>(handle);
    int64_t base = 0;
    if (origin == SEEK_CUR) {
        base = static_cast<int64_t>(source.position);
    } else if (origin == SEEK_END) {
        base = static_cast<int64_t>(source.size);
    } else if (origin != SEEK_SET) {
        return -1;
    }
    const int64_t target = base + offset;
    if (target < 0) {
        return -1;
    }
    // Landing exactly on the end counts too, though the seek can still succeed.
    if (static_cast<uint64_t>(target) >= source.size) {
        count_past_end(source, 0);
    }
    if (source.file && std::fseek(source.file, target, SEEK_SET) != 0) {
        return -1;
    }
    source.position = static_cast<uint64_t>(target);
    return 0;
}

long DLL_CALLCONV tell_input(fi_handle handle) {
    return static_cast<long>(static_cast<input_source*>(handle)->position);
}

// Reads all of descriptor into bytes, up to the bound.
open_result read_whole(int descriptor, input_source& source) {
    BYTE buffer[65536];
    ssize_t got = 0;
    while ((got = read(descriptor, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A descriptor its writer left non-blocking: wait for it.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready = {descriptor, POLLIN, 0};
                poll(&ready, 1, -1);
                continue;
            }
            return open_result::missing;
        }
        // Checked before the bytes are added, so the buffer never holds more than the bound;
        // exactly the bound is accepted.
        if (source.bytes.size() + static_cast<size_t>(got) > max_buffered_input) {
            return open_result::too_large;
        }
        source.bytes.insert(source.bytes.end(), buffer, buffer + got);
    }
    source.size = source.bytes.size();
    return open_result::opened;
}

}  // namespace

void set_runaway_action(void (*action)()) {
    runaway_action = action;
}

// munmap needs the length that was mapped, so size must stay unchanged while the mapping lives.
input_source::~input_source() {
    if (mapped) {
        munmap(const_cast<BYTE*>(mapped), size);
    }
    if (file) {
        std::fclose(file);
    }
}

open_result open_input(const char* path, input_source& source) {
    source.path = path;
    source.io = {read_input, write_input, seek_input, tell_input};
    if (path[0] == '-' && path[1] == '\0') {
        return read_whole(STDIN_FILENO, source);
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        return open_result::missing;
    }
    struct stat status;
    if (fstat(fileno(file), &status) != 0) {
        std::fclose(file);
        return open_result::missing;
    }
    if (S_ISDIR(status.st_mode)) {
        std::fclose(file);
        // Set after fclose, which may change errno.
        errno = EISDIR;
        return open_result::missing;
    }
    if (!S_ISREG(status.st_mode)) {
        // Nothing has been read through the stream yet, so reading its descriptor directly misses
        // no buffered bytes.
        const open_result read = read_whole(fileno(file), source);
        std::fclose(file);
        return read;
    }
    source.size = static_cast<uint64_t>(status.st_size);
    // An empty file cannot be mapped, nor one larger than the address space
    // allows; the latter is read in place.
    if (source.map_regular_file && source.size > 0) {
        void* mapped = mmap(nullptr, source.size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
        if (mapped != MAP_FAILED) {
            source.mapped = static_cast<const BYTE*>(mapped);
            // The mapping stays valid once the file is closed.
            std::fclose(file);
            return open_result::opened;
        }
    }
    source.file = file;
    return open_result::opened;
}

// Sets the position directly, so this is not counted as a seek; the past-end counts and the patch
// are kept.
void rewind_input(input_source& source) {
    source.position = 0;
    if (source.file) {
        std::fseek(source.file, 0, SEEK_SET);
    }
}
