// MNG: the first embedded image's size, which FreeImage cannot read alone.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

bool mng_size(input_source& source, image_size& size) {
    // Chunks after the signature: length, type, data, CRC. FreeImage
    // decodes the first embedded PNG (IHDR) or JNG (JHDR) image, whatever
    // MHDR says.
    input_reader in(source);
    if (!in.matches(0, "\x8aMNG\r\n\x1a\n")) {
        return false;
    }
    for (uint64_t at = 8, length = 0; in.be32(at, length); at += 12 + length) {
        if (in.matches(at + 4, "IHDR") || in.matches(at + 4, "JHDR")) {
            return in.be32(at + 8, size.width) && in.be32(at + 12, size.height);
        }
        if (in.matches(at + 4, "MEND")) {
            return false;
        }
    }
    return false;
}

}  // namespace

extern const format_traits mng_format = {
    .format = FIF_MNG,
    .read_size = mng_size,
};
