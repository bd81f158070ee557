// The size policy: what the header of an input declares, and whether it
// may be decoded at all, before a pixel of it is: --max-pixels, the
// total of --max-total-pixels, the -g conversion's budget, files whose
// structure would make the decoder read or write what the file does not
// hold, and the bounds, processor time and memory each decoding gets; after
// it, whether the decoder made up part of the image.
#pragma once

#include "input/declared_size.h"
#include "input/decode_budget.h"
#include "input/input_source.h"

#include <FreeImage.h>

#include <cstdint>

// What an input is held to, as the command line sets it.
struct size_limits {
    const char* input_path = nullptr;  // as messages name it
    // Pixels in an image, or a page; 0: no limit (--max-pixels).
    unsigned long long max_pixels = 0;
    // Pixels in all pages together, for every page; 0: no limit
    // (--max-total-pixels).
    unsigned long long max_total_pixels = 0;
    bool to_gray = false;  // -g: each page's conversion within its budget too
};

// One decoding by FreeImage, while it lives: its own count of what it asks
// for at the end of the input, its own budget of processor time and, for
// an image of unknown size, of memory, and zero-filled allocations.
struct decoding {
    decoding(input_source& source, const char* path, const past_end_bounds& bounds, uint64_t seconds,
             uint64_t memory_cap = 0) {
        start_decoding(source, bounds);
        start_decode_budget(path, seconds);
        start_memory_cap(memory_cap);
        start_allocation_guard(path);
        start_zeroed_allocations();
    }
    ~decoding() {
        end_zeroed_allocations();
        end_allocation_guard();
        end_memory_cap();
        end_decode_budget();
    }
    decoding(const decoding&) = delete;
    decoding& operator=(const decoding&) = delete;
};

// The size check of a single image, before it is decoded; size is what
// the header declares, 0 x 0 when it cannot be told. False, having said
// why, when it may not be decoded.
bool may_decode(const size_limits& limits, input_source& source, FREE_IMAGE_FORMAT format, image_size& size);

enum class header_verdict { decode, refused, unsupported };

// What the header that may_decode read shows of a single image before it
// is decoded (nothing where FreeImage did not read the header itself):
// with -g, whether the conversion fits its budget (refused, having said
// why); without, unsupported for an image that cannot be thresholded and
// is larger than any page the pixel limit admits, which is not decoded in
// full just to say so; kind is then what the image is (colour_kind).
header_verdict check_header(const size_limits& limits, const image_size& size, const char*& kind);

// The size check of every page of a multi-page input, before any is
// decoded; largest is the largest page's size, 0 x 0 when not known.
// False, having said why, when the input may not be decoded.
bool may_decode_pages(const size_limits& limits, input_source& source, FREE_IMAGE_FORMAT format,
                      image_size& largest);

// The processor time a decoding of this declared size may take; one of
// unknown size may take what the largest image allowed would.
uint64_t decode_budget(const size_limits& limits, const image_size& size, FREE_IMAGE_FORMAT format);

// The memory a decoding may add, with a margin for the decoder's own work
// and for the input's bytes: for a declared size, what the widest decode
// of it holds (16 bytes a pixel, and as much again for the decoder's own
// copy of the pixels), since the pixel limit counts pixels while a decoder
// allocates what the file says (a TIFF's line of thousands of samples a
// pixel); for an unknown one, what converting the largest page the limit
// admits may hold; 0 (no cap) without a pixel limit.
uint64_t decode_memory_cap(const size_limits& limits, const image_size& size, const input_source& source);

// The memory a reading of headers alone may add: the margin and the
// input's bytes (an OpenEXR header of a billion scan lines asks for 8 bytes
// a line); 0 (no cap) without a pixel limit.
uint64_t header_memory_cap(const size_limits& limits, const input_source& source);

// The bytes that the decoded page's bitmap and its one-bit result take
// together, their scan lines padded to 4 bytes as FreeImage lays them out;
// 0 when the header did not tell the depth.
uint64_t page_memory_bytes(const image_size& size);

// Whether the decoding just done made up part of the image: its decoder
// read on past the end of the input, or the input cannot hold the image.
bool made_up_pixels(input_source& source, FREE_IMAGE_FORMAT format);
