// GIF: FreeImage cannot read its header alone, and decodes each frame at
// its own size; the program walks the frames for their sizes and for where
// each lies, so that a file held in memory has its frames read one by one.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

// GIF sub-blocks from at: a length byte, that many bytes, until a length
// of 0. Leaves at after the terminator.
bool skip_sub_blocks(input_reader& in, uint64_t& at) {
    for (uint64_t length = 0;; at += length) {
        if (!in.byte(at++, length)) {
            return false;
        }
        if (length == 0) {
            return true;
        }
    }
}

// Every frame of a GIF: the largest, the sum of their pixels and, where
// spans is given, where each frame's blocks lie.
bool walk_gif(input_source& source, image_size& size, uint64_t& total, frame_spans* spans) {
    input_reader in(source);
    total = 0;
    uint64_t flags = 0;
    if (!(in.matches(0, "GIF87a") || in.matches(0, "GIF89a")) || !in.byte(10, flags)) {
        return false;
    }
    // FreeImage allocates each frame at its own size, not the logical
    // screen's: the largest frame is the size to check.
    uint64_t at = 13 + ((flags & 0x80) != 0 ? 3 * (uint64_t{2} << (flags & 7)) : 0);
    bool any = false;
    size = {};
    if (spans) {
        spans->header_length = at;
        spans->frames.clear();
    }
    for (uint64_t block = 0, frame_start = at; in.byte(at, block) && block != 0x3B;) {
        if (block == 0x21) {
            at += 2;
            if (!skip_sub_blocks(in, at)) {
                break;
            }
        } else if (block == 0x2C) {
            image_size frame;
            if (!in.le16(at + 5, frame.width) || !in.le16(at + 7, frame.height) || !in.byte(at + 9, flags)) {
                break;
            }
            if (!any || frame.width * frame.height > size.width * size.height) {
                size = frame;
            }
            total += frame.width * frame.height;
            any = true;
            at += 10 + ((flags & 0x80) != 0 ? 3 * (uint64_t{2} << (flags & 7)) : 0) + 1;
            if (!skip_sub_blocks(in, at)) {
                break;
            }
            if (spans) {
                spans->frames.emplace_back(frame_start, at - frame_start);
            }
            frame_start = at;
        } else {
            break;
        }
    }
    return any;
}

bool gif_frames(input_source& source, image_size& largest, uint64_t& total) {
    return walk_gif(source, largest, total, nullptr);
}

// The largest frame is the size to check.
bool gif_size(input_source& source, image_size& size) {
    uint64_t total = 0;
    return gif_frames(source, size, total);
}

bool gif_frame_spans(input_source& source, frame_spans& spans) {
    image_size size;
    uint64_t total = 0;
    return walk_gif(source, size, total, &spans);
}

}  // namespace

extern const format_traits gif_format = {
    .format = FIF_GIF,
    .read_size = gif_size,
    .pages = page_layout::frames,
    .frame_sizes = gif_frames,
    .find_frames = gif_frame_spans,
};
