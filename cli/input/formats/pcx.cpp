// PCX: scan lines to check against its width, and a decoder that reads
// ahead, so that a cut file is told from its structure.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

// A PCX's 128-byte header: bits a pixel at 3, the window's corners at 4,
// the planes at 65, the bytes of a plane's scan line at 66.
struct pcx_header {
    uint64_t encoding = 0, bits = 0, width = 0, height = 0, planes = 0, line_bytes = 0;
};

bool read_pcx_header(input_reader& in, pcx_header& header) {
    uint64_t left = 0, top = 0, right = 0, bottom = 0;
    if (!in.byte(2, header.encoding) || !in.byte(3, header.bits) || !in.le16(4, left) || !in.le16(6, top) ||
        !in.le16(8, right) || !in.le16(10, bottom) || !in.byte(65, header.planes) ||
        !in.le16(66, header.line_bytes) || right < left || bottom < top) {
        return false;
    }
    header.width = right - left + 1;
    header.height = bottom - top + 1;
    return true;
}

// Whether a PCX holds less than its scan lines or, at 8 bits a pixel in
// one plane, its palette: the 769 bytes after them, 0x0C then 256
// colours. Its decoder reads ahead in blocks of 2048 bytes and decodes
// the stale end of its buffer past the end of the file, and reads the
// palette from the file's last 769 bytes, wherever the lines ended; no
// read of its tells a cut file.
bool pcx_falls_short(input_source& source) {
    input_reader in(source);
    pcx_header header;
    if (!read_pcx_header(in, header)) {
        return false;
    }
    const uint64_t bytes = header.height * header.planes * header.line_bytes;
    uint64_t at = 128;
    if (header.encoding != 1) {
        at += bytes;
    }
    // Run-length coded: a byte whose top two bits are set repeats the next
    // one as often as its low six bits say; any other stands for itself.
    for (uint64_t made = 0, code = 0, value = 0; header.encoding == 1 && made < bytes; ++at) {
        if (!in.byte(at, code)) {
            return true;
        }
        if ((code & 0xC0) == 0xC0) {
            ++at;
            if (!in.byte(at, value)) {
                return true;
            }
            made += code & 0x3F;
        } else {
            ++made;
        }
    }
    if (!in.has(0, at)) {
        return true;
    }
    uint64_t marker = 0;
    const bool paletted = header.bits == 8 && header.planes == 1;
    return paletted && (!in.has(at, 769) || !in.byte(in.size() - 769, marker) || marker != 0x0C);
}

// Whether a PCX's scan lines hold at least the bytes its width needs:
// FreeImage's decoder fills a scan line of the width from fewer, and a
// header of 0 bytes a line would have it make up the whole image.
bool pcx_lines_fit(input_source& source) {
    input_reader in(source);
    pcx_header header;
    return !read_pcx_header(in, header) || header.line_bytes >= (header.width * header.bits + 7) / 8;
}

}  // namespace

extern const format_traits pcx_format = {
    .format = FIF_PCX,
    .fits_decoder = pcx_lines_fit,
    .smaller_than_declared = pcx_falls_short,
    .reads_ahead = true,
};
