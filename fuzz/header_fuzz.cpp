// Arbitrary bytes through every header reader: none may read past the
// bytes it is given (AddressSanitizer watches), and a size it reports must
// come from the bytes, so reading them again gives the same.
#include "image_size.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so that a read one byte past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    for (const auto reader : {gif_size, sgi_size, dds_size, iff_size, wbmp_size, xbm_size, j2k_size, jp2_size,
                              pict_size, mng_size}) {
        image_size first, second;
        const bool found = reader(bytes.data(), bytes.size(), first);
        check(found == reader(bytes.data(), bytes.size(), second));
        check(!found || (first.width == second.width && first.height == second.height));
    }
    return 0;
}
