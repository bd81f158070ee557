// SGI: a header FreeImage cannot read alone.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

// The big-endian magic 474 comes first; width and height are 16-bit fields at 6 and 8, so neither
// exceeds 65535.
bool sgi_size(input_source& source, image_size& size) {
    input_reader in(source);
    uint64_t magic = 0;
    return in.be16(0, magic) && magic == 474 && in.be16(6, size.width) && in.be16(8, size.height);
}

}  // namespace

extern const format_traits sgi_format = {
    .format = FIF_SGI,
    .read_size = sgi_size,
};
