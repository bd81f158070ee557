// WBMP: a header FreeImage cannot read alone.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

namespace {

bool wbmp_size(input_source& source, image_size& size) {
    input_reader in(source);
    // Type 0, a header byte, then width and height as multi-byte integers:
    // seven bits a byte, the high bit set on every byte but the last.
    uint64_t type = 0, fixed_header = 0;
    if (!in.byte(0, type) || type != 0 || !in.byte(1, fixed_header) || (fixed_header & 0x9F) != 0) {
        return false;
    }
    uint64_t at = 2;
    const auto read_number = [&](uint64_t& value) {
        value = 0;
        for (int k = 0; k < 5; ++k) {
            uint64_t byte = 0;
            if (!in.byte(at++, byte)) {
                return false;
            }
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return false;
    };
    return read_number(size.width) && read_number(size.height);
}

}  // namespace

extern const format_traits wbmp_format = {
    .format = FIF_WBMP,
    .read_size = wbmp_size,
};
