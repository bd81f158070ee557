// Processor time for decoding, in the image process. A damaged file can
// keep a decoder busy for ever without reading a byte; each decoding gets
// a budget that grows with the size its header declares, far above what
// an honest file of that size needs, and past it the image process ends:
// one line on standard error, and exit_failed.
#pragma once
#include "common/exit_status.h"

#include <FreeImage.h>

#include <cstdint>

// Seconds for any decoding, and pixels a second beyond them: some eight to
// ten times fewer pixels a second than the slowest format of their kind
// decodes (doc/performance.md), so that no honest file meets them on a slow
// machine: 259 s for 2^30 pixels, and 4099 s in the slow formats (JPEG
// 2000, JPEG XR, OpenEXR, camera RAW); 3 s for a small image.
constexpr uint64_t base_decode_seconds = 3;
constexpr uint64_t decoded_pixels_a_second = uint64_t{1} << 22;
constexpr uint64_t slowly_decoded_pixels_a_second = uint64_t{1} << 18;

// The budget for an image of width x height pixels in format, slow as its
// traits say (formats/formats.h).
uint64_t decode_budget_seconds(uint64_t width, uint64_t height, FREE_IMAGE_FORMAT format);

// Called once in the image process; until then the two below do nothing
// (the fuzz target decodes in a process that must not be limited).
void enable_decode_budgets();

// From now on the decoding of path may take seconds of processor time
// more, or less where a hard limit of the caller's is nearer; past that
// the image process ends, and the line says how many seconds it had.
void start_decode_budget(const char* path, uint64_t seconds);

// The decoding is over: the limit the process started with, and SIGXCPU
// as it was.
void end_decode_budget();

// From now on the image process may map at most bytes more address space
// than it holds (0: no cap), below any hard limit of the caller's: a
// decoder allocates what the file says, and past the cap its allocations
// fail.
void start_memory_cap(uint64_t bytes);
// The decoding is over: the address space as the process started with.
void end_memory_cap();

// While path is decoded, a C++ allocation that fails (the cap reached)
// ends the image process with the program's own line and exit_failed,
// rather than an exception that the decoder may not catch; so does a
// std::bad_alloc let out at any time (after enable_decode_budgets), with
// the plain not-enough-memory line outside a decoding.
void start_allocation_guard(const char* path);
void end_allocation_guard();

// While a decoding runs in the image process, every allocation comes out
// zero-filled: memory a decoder allocates and does not fill must not give
// a page that depends on what the heap held before (or on
// MALLOC_PERTURB_). After it, allocations are as the process started.
void start_zeroed_allocations();
void end_zeroed_allocations();
// New and freed blocks filled as the process started: as MALLOC_PERTURB_
// says, or not at all.
void restore_allocation_fill();
