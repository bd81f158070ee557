// JPEG 2000's JP2 boxes: a header FreeImage cannot read alone, a decoder
// that reads ahead and decodes slowly.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

bool jp2_size(input_source& source, image_size& size) {
    // Boxes: a big-endian length (1: a 64-bit one follows the type; 0: to
    // the end of the file) and four letters; the header box jp2h holds
    // ihdr, which starts with height and width.
    input_reader in(source);
    if (!in.matches(4, "jP  ")) {
        return false;
    }
    for (uint64_t at = 0; in.has(at, 8);) {
        uint64_t length = 0, header = 8;
        in.be32(at, length);
        if (in.matches(at + 4, "jp2h")) {
            at += 8;
            continue;
        }
        if (in.matches(at + 4, "ihdr")) {
            return in.be32(at + 8, size.height) && in.be32(at + 12, size.width);
        }
        if (length == 1) {
            uint64_t high = 0, low = 0;
            if (!in.be32(at + 8, high) || !in.be32(at + 12, low)) {
                return false;
            }
            length = high << 32 | low;
            header = 16;
        }
        if (length < header || !in.has(at, length)) {
            return false;
        }
        at += length;
    }
    return false;
}

}  // namespace

extern const format_traits jp2_format = {
    .format = FIF_JP2,
    .read_size = jp2_size,
    .reads_ahead = true,
    .decodes_slowly = true,
};
