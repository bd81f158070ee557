// Arbitrary bytes through every format's own readers and checks: none may
// ask the input for a byte past its end (the callbacks count such calls),
// and a size a reader reports must come from the bytes, so reading them
// again gives the same.
#include "input/formats/formats.h"
#include "input/input_source.h"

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
    for (const format_traits* traits : known_formats()) {
        if (traits->read_size) {
            image_size first, second;
            const bool found = traits->read_size(source, first);
            check(found == traits->read_size(source, second));
            check(!found || (first.width == second.width && first.height == second.height));
        }
        for (const auto fits :
             {traits->directory_fits, traits->fits_decoder, traits->smaller_than_declared}) {
            if (fits) {
                fits(source);
            }
        }
        check(source.position == 0);
    }
    check(source.past_end.reads == 0 && source.past_end.seeks == 0);
    return 0;
}
