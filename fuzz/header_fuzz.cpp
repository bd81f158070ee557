// Arbitrary bytes through every header reader: none may ask the input for
// a byte past its end (the callbacks count such calls), and a size it
// reports must come from the bytes, so reading them again gives the same.
#include "declared_size.h"
#include "input_source.h"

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
    input_source source;
    open_memory("input", std::vector<BYTE>(data, data + size), source);
    for (const auto reader : {gif_size, sgi_size, dds_size, iff_size, wbmp_size, xbm_size, j2k_size, jp2_size,
                              pict_size, mng_size}) {
        image_size first, second;
        const bool found = reader(source, first);
        check(found == reader(source, second));
        check(!found || (first.width == second.width && first.height == second.height));
        check(source.position == 0);
    }
    ico_directory_fits(source);
    targa_runs_fit(source);
    smaller_than_declared_image(source, FIF_PCX);
    smaller_than_declared_image(source, FIF_PSD);
    check(source.reads_past_end == 0 && source.seeks_past_end == 0);
    return 0;
}
