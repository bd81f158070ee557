// DDS: a header FreeImage cannot read alone, and a magic number its
// decoder does not check.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

bool dds_size(input_source& source, image_size& size) {
    input_reader in(source);
    return in.matches(0, "DDS ") && in.le32(12, size.height) && in.le32(16, size.width);
}

// FreeImage's decoder does not check the magic number, so that a file
// named .dds that is none would be decoded as whatever its bytes say.
bool dds_has_magic(input_source& source) {
    input_reader in(source);
    return in.matches(0, "DDS ");
}

}  // namespace

extern const format_traits dds_format = {
    .format = FIF_DDS,
    .read_size = dds_size,
    .fits_decoder = dds_has_magic,
};
