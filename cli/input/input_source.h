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
// Some FreeImage decoders read on at the end of a cut file: many finish
// the image they declared, asking once per pixel or scan line and filling
// in what they did not get; some never stop. The callbacks count, for each
// decoding, what is asked of them at or past the end, and let a decoder go
// on for as long as finishing the declared image can need (past_end_bounds);
// past that the decoding is ended by the runaway action.
#pragma once
#include "common/exit_status.h"

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <vector>

constexpr uint64_t max_buffered_input = uint64_t{256} << 20;

// What one decoding may ask for at or past the end of the input. Any
// decoding may make base_calls_past_end reads and as many seeks there, and
// read base_bytes_past_end bytes; one of an image of known size may also
// read every pixel through a few calls (reads_per_pixel) of up to
// bytes_per_pixel bytes, and seek there once per scan line. Of those reads,
// at most base_calls_past_end may get nothing at all, whatever the size.
constexpr uint64_t base_calls_past_end = 65536;
constexpr uint64_t base_bytes_past_end = uint64_t{64} << 20;
constexpr uint64_t reads_per_pixel = 4;
constexpr uint64_t bytes_per_pixel = 16;

struct past_end_bounds {
    uint64_t reads = base_calls_past_end;
    uint64_t bytes = base_bytes_past_end;
    uint64_t seeks = base_calls_past_end;
};

// The bounds for a decoding of a width x height image; 0 x 0 when its size
// is not known.
past_end_bounds bounds_for(uint64_t width, uint64_t height);

struct input_source;

// The runaway guard of the decoding in progress: what it has asked for at
// or past the end of the input, against its bounds.
struct past_end_guard {
    // What ends a runaway decoder, called on every read or seek past the
    // bounds; null: the image process ends, with File "PATH" not found., the
    // library's last messages and exit_failed. Should it return, that read
    // or seek fails. The fuzz target, which decodes in its own process, ends
    // the decoding differently.
    void (*runaway_action)(const input_source& source) = nullptr;
    past_end_bounds bounds;
    // Reads that could not be filled whole, those of them that got nothing
    // and those that got part, the bytes missing, seeks to the end or past
    // it.
    uint64_t reads = 0;
    uint64_t dry_reads = 0;
    uint64_t partial_reads = 0;
    uint64_t bytes = 0;
    uint64_t seeks = 0;
};

// Bytes read in place of the file's own at at (length of them, 0: none): a
// TIFF page is read as the first of its file so.
struct byte_patch {
    uint64_t at = 0;
    uint64_t length = 0;
    uint8_t bytes[8] = {};
};

// An input held in memory read as a file of one part of it: its first
// header bytes, then length bytes from from, then a GIF trailer (length 0:
// the input as it is). A GIF's frame is read as the only one of its file
// so, at the cost of that frame alone.
struct input_view {
    uint64_t header = 0;
    uint64_t from = 0;
    uint64_t length = 0;
};

// The input and FreeImage's reading of it: where its bytes are (mapped,
// read in place, or held) and the position read from, with the records
// above beside them.
struct input_source {
    const char* path = nullptr;
    bool map_regular_file = false;  // set before open_input
    const BYTE* mapped = nullptr;   // a regular file, mapped; or null
    FILE* file = nullptr;           // a regular file that could not be mapped; or null
    std::vector<BYTE> bytes;        // otherwise, everything read
    uint64_t size = 0;
    uint64_t position = 0;
    // While set, what a read does not get is zeroed in the caller's buffer:
    // FreeImage's format checks read a signature into a buffer of its size
    // and compare all of it, a file shorter than it included.
    bool zero_short_reads = false;
    past_end_guard past_end;
    byte_patch patch;
    input_view view;
    FreeImageIO io = {};
    input_source() = default;
    input_source(const input_source&) = delete;
    input_source& operator=(const input_source&) = delete;
    ~input_source();
};

enum class open_result { opened, unreadable, too_large };

// Opens path ("-": standard input) for reading. unreadable: it cannot be
// opened or read, or is a directory (errno says why); too_large: more than
// max_buffered_input bytes would have to be held in memory.
open_result open_input(const char* path, input_source& source);

// The handle to give FreeImage's *FromHandle functions with &source.io.
inline fi_handle handle_of(input_source& source) {
    return &source;
}

// Back to the first byte, before each use by FreeImage.
void rewind_input(input_source& source);

// Starts the counts afresh for one decoding (a load, a page, a header),
// under the given bounds.
void start_decoding(input_source& source, const past_end_bounds& bounds);

// Whether the decoding since start_decoding went on reading after it had
// been told that the input ended, or, for a decoder that asks for exactly
// the bytes it needs (exact_reads), got fewer than it asked for once: a
// decoder that returns an image then made up the rest of it. One read that
// gets nothing is how some decoders find the end of a whole file, and one
// that gets part how those that read ahead in blocks meet it.
bool was_cut_short(const input_source& source, bool exact_reads);

// An input held in memory, for tests and fuzz targets.
void open_memory(const char* path, std::vector<BYTE> bytes, input_source& source);
