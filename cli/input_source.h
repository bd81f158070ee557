// The input, read through FreeImage I/O callbacks of the program's own.
//
// A regular file is read in place, or, for a run through every page
// (map_regular_file), mapped into memory where it can be, so that the many
// small seeks and reads of reaching page after page cost no system call
// each (a single image is not worth the file's size in resident pages);
// standard input ("-") and anything that
// is not a regular file (a FIFO, a character device) are read once, whole,
// into memory, up to max_buffered_input bytes. Either way FreeImage never
// opens the path itself, so a path of any length is fine and a FIFO is
// read once.
//
// Some FreeImage decoders never stop reading or seeking at the end of a
// damaged file. The callbacks count what is asked of them at or past the
// end; past max_calls_past_end calls or max_bytes_past_end bytes the
// decoding is ended: the load-failure line, and the image process exits
// with exit_failed.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <vector>

constexpr uint64_t max_buffered_input = uint64_t{256} << 20;
constexpr uint64_t max_calls_past_end = 65536;
constexpr uint64_t max_bytes_past_end = uint64_t{64} << 20;

struct input_source {
    const char* path = nullptr;
    bool map_regular_file = false;  // set before open_input
    const BYTE* mapped = nullptr;   // a regular file, mapped; or null
    FILE* file = nullptr;           // a regular file that could not be mapped; or null
    std::vector<BYTE> bytes;        // otherwise, everything read
    uint64_t size = 0;
    uint64_t position = 0;
    uint64_t calls_past_end = 0;
    uint64_t bytes_past_end = 0;
    // Bytes read in place of the file's own at patch_at (patch_length of
    // them, 0: none): a TIFF page is read as the first of its file so.
    uint64_t patch_at = 0;
    uint64_t patch_length = 0;
    uint8_t patch[8] = {};
    FreeImageIO io = {};
    input_source() = default;
    input_source(const input_source&) = delete;
    input_source& operator=(const input_source&) = delete;
    ~input_source();
};

enum class open_result { opened, missing, too_large };

// Opens path ("-": standard input) for reading. missing: it cannot be
// opened or read (errno says why); too_large: more than
// max_buffered_input bytes would have to be held in memory.
open_result open_input(const char* path, input_source& source);

// The handle to give FreeImage's *FromHandle functions with &source.io.
inline fi_handle handle_of(input_source& source) {
    return &source;
}

// What ends a runaway decoder: by default, the image process, with the
// library's last messages and exit_failed. It must not return. The fuzz
// target, which decodes in its own process, ends it differently.
void set_runaway_action(void (*action)());

// Back to the first byte, before each use by FreeImage.
void rewind_input(input_source& source);
