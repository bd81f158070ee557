// IFF (ILBM, PBM): a header FreeImage cannot read alone.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

bool iff_size(input_source& source, image_size& size) {
    input_reader in(source);
    if (!in.matches(0, "FORM") || !(in.matches(8, "ILBM") || in.matches(8, "PBM "))) {
        return false;
    }
    // Chunks follow the form type: four letters, a big-endian length, the
    // data padded to an even length. BMHD starts with width and height,
    // wherever it is.
    for (uint64_t at = 12, length = 0; in.be32(at + 4, length); at += 8 + length + (length & 1)) {
        if (in.matches(at, "BMHD")) {
            return in.be16(at + 8, size.width) && in.be16(at + 10, size.height);
        }
    }
    return false;
}

}  // namespace

extern const format_traits iff_format = {
    .format = FIF_IFF,
    .read_size = iff_size,
};
