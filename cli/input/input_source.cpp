#include "input/input_source.h"

#include "common/exit_status.h"
#include "common/library_messages.h"
#include "common/messages.h"
#include "common/read_some.h"
#include "common/saturating.h"
#include "common/standard_stream.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The decoder will not stop: say so as for any failed load, and end.
[[noreturn]] void end_image_process(const input_source& source) {
    report_failed_load(source.path);
    finish_library_messages();
    std::fflush(nullptr);
    _exit(exit_failed);
}

// Whether the decoding may go on; calls the runaway action when not.
bool within_bounds(const input_source& source) {
    // Reads that get nothing are bounded for the whole decoding, whatever
    // its size: a decoder that asks once per scan line or block row of a
    // huge image it declared would otherwise be let run for minutes on a
    // file of a few bytes.
    const past_end_guard& past_end = source.past_end;
    if (past_end.reads <= past_end.bounds.reads && past_end.dry_reads <= base_calls_past_end &&
        past_end.bytes <= past_end.bounds.bytes && past_end.seeks <= past_end.bounds.seeks) {
        return true;
    }
    (past_end.runaway_action ? past_end.runaway_action : end_image_process)(source);
    return false;
}

// The input's size as the decoder sees it.
uint64_t visible_size(const input_source& source) {
    return source.view.length > 0 ? source.view.header + source.view.length + 1 : source.size;
}

// length bytes of the view from its position at, into buffer.
void copy_from_view(const input_source& source, const BYTE* data, uint64_t at, uint64_t length,
                    void* buffer) {
    auto* out = static_cast<BYTE*>(buffer);
    for (uint64_t end = at + length; at < end;) {
        if (at < source.view.header) {
            const uint64_t part = std::min(end, source.view.header) - at;
            std::memcpy(out, data + at, part);
            out += part;
            at += part;
        } else if (at < source.view.header + source.view.length) {
            const uint64_t part = std::min(end, source.view.header + source.view.length) - at;
            std::memcpy(out, data + source.view.from + (at - source.view.header), part);
            out += part;
            at += part;
        } else {
            *out++ = ';';
            ++at;
        }
    }
}

// As fread does: every byte there is, the last item perhaps in part, and
// the count of whole items; the rest of the buffer is left as it was, as
// decoders that were written against fread expect (some ask for more than
// their buffer holds), or zeroed while the format is identified.
unsigned DLL_CALLCONV read_input(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto& source = *static_cast<input_source*>(handle);
    if (size == 0 || count == 0) {
        return 0;
    }
    const uint64_t wanted = uint64_t{size} * count;
    const uint64_t end = visible_size(source);
    const uint64_t available = source.position < end ? end - source.position : 0;
    if (available < wanted) {
        ++source.past_end.reads;
        source.past_end.dry_reads += available == 0 ? 1 : 0;
        source.past_end.partial_reads += available == 0 ? 0 : 1;
        source.past_end.bytes += wanted - available;
        if (!within_bounds(source)) {
            return 0;
        }
    }
    const uint64_t taken = std::min(wanted, available);
    uint64_t got = 0;
    if (source.file) {
        got = taken > 0 ? std::fread(buffer, 1, taken, source.file) : 0;
    } else if (taken > 0) {
        const BYTE* data = source.mapped ? source.mapped : source.bytes.data();
        if (source.view.length > 0) {
            copy_from_view(source, data, source.position, taken, buffer);
        } else {
            std::memcpy(buffer, data + source.position, taken);
        }
        got = taken;
    }
    if (source.patch.length > 0 && source.position < source.patch.at + source.patch.length &&
        source.patch.at < source.position + got) {
        const uint64_t first = std::max(source.position, source.patch.at);
        const uint64_t end = std::min(source.position + got, source.patch.at + source.patch.length);
        std::memcpy(static_cast<uint8_t*>(buffer) + (first - source.position),
                    source.patch.bytes + (first - source.patch.at), end - first);
    }
    if (source.zero_short_reads && got < wanted) {
        std::memset(static_cast<uint8_t*>(buffer) + got, 0, wanted - got);
    }
    source.position += got;
    return static_cast<unsigned>(got / size);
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
        base = static_cast<int64_t>(visible_size(source));
    } else if (origin != SEEK_SET) {
        return -1;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
        return -1;
    }
    if (static_cast<uint64_t>(target) >= visible_size(source)) {
        ++source.past_end.seeks;
        if (!within_bounds(source)) {
            return -1;
        }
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
    while ((got = read_some(descriptor, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            return open_result::unreadable;
        }
        // Checked before the bytes are added, so the buffer never holds more than
        // max_buffered_input; exactly that much is accepted.
        if (source.bytes.size() + static_cast<size_t>(got) > max_buffered_input) {
            return open_result::too_large;
        }
        source.bytes.insert(source.bytes.end(), buffer, buffer + got);
    }
    source.size = source.bytes.size();
    return open_result::opened;
}

}  // namespace

past_end_bounds bounds_for(uint64_t width, uint64_t height) {
    const uint64_t pixels = saturating_mul(width, height);
    past_end_bounds bounds;
    bounds.reads = saturating_add(base_calls_past_end, saturating_mul(reads_per_pixel, pixels));
    bounds.bytes = saturating_add(base_bytes_past_end, saturating_mul(bytes_per_pixel, pixels));
    bounds.seeks = saturating_add(base_calls_past_end, height);
    return bounds;
}

input_source::~input_source() {
    if (mapped) {
        // size doubles as the length of the mapping, so it must not change while mapped is set.
        munmap(const_cast<BYTE*>(mapped), size);
    }
    if (file) {
        std::fclose(file);
    }
}

open_result open_input(const char* path, input_source& source) {
    source.path = path;
    source.io = {read_input, write_input, seek_input, tell_input};
    if (is_standard_stream(path)) {
        return read_whole(STDIN_FILENO, source);
    }
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        return open_result::unreadable;
    }
    struct stat status;
    if (fstat(fileno(file), &status) != 0) {
        std::fclose(file);
        return open_result::unreadable;
    }
    if (S_ISDIR(status.st_mode)) {
        std::fclose(file);
        // Opening a directory for reading can succeed, so the error is set by hand, and after
        // fclose, which may itself change errno.
        errno = EISDIR;
        return open_result::unreadable;
    }
    // Pipes and devices have no dependable st_size and may not seek, so their contents are
    // buffered.
    if (!S_ISREG(status.st_mode)) {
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
            // The mapping stays valid without the descriptor, and leaving source.file null makes
            // read_input use memory.
            std::fclose(file);
            return open_result::opened;
        }
    }
    source.file = file;
    return open_result::opened;
}

// Moves the position only: a view, a patch and the counts past the end stay as they are.
void rewind_input(input_source& source) {
    source.position = 0;
    if (source.file) {
        std::fseek(source.file, 0, SEEK_SET);
    }
}

void start_decoding(input_source& source, const past_end_bounds& bounds) {
    past_end_guard& past_end = source.past_end;
    past_end.reads = 0;
    past_end.dry_reads = 0;
    past_end.partial_reads = 0;
    past_end.bytes = 0;
    past_end.seeks = 0;
    past_end.bounds = bounds;
}

bool was_cut_short(const input_source& source, bool exact_reads) {
    return source.past_end.dry_reads > 1 || (exact_reads && source.past_end.partial_reads > 0);
}

// Expects a source with neither file nor mapping, since read_input would prefer those to bytes.
void open_memory(const char* path, std::vector<BYTE> bytes, input_source& source) {
    source.path = path;
    source.io = {read_input, write_input, seek_input, tell_input};
    source.bytes = std::move(bytes);
    // Taken from the source's own vector, as the parameter has just been moved from.
    source.size = source.bytes.size();
    source.position = 0;
}
