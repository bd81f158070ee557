// A JPEG 2000 codestream: a header FreeImage cannot read alone, a decoder
// that reads ahead and decodes slowly.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

bool j2k_size(input_source& source, image_size& size) {
    // SOC, then SIZ: length, capabilities, the reference grid's size and
    // the image's offset in it.
    input_reader in(source);
    uint64_t soc = 0, siz = 0, grid_width = 0, grid_height = 0, left = 0, top = 0;
    if (!in.be16(0, soc) || soc != 0xFF4F || !in.be16(2, siz) || siz != 0xFF51 || !in.be32(8, grid_width) ||
        !in.be32(12, grid_height) || !in.be32(16, left) || !in.be32(20, top) || left > grid_width ||
        top > grid_height) {
        return false;
    }
    size.width = grid_width - left;
    size.height = grid_height - top;
    return true;
}

}  // namespace

extern const format_traits j2k_format = {
    .format = FIF_J2K,
    .read_size = j2k_size,
    .reads_ahead = true,
    .decodes_slowly = true,
};
