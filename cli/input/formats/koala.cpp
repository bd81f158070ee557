// KOALA: always 320 x 200, with no header to say so.
#include "input/formats/formats.h"

namespace {

bool koala_size(input_source&, image_size& size) {
    size = {320, 200};
    return true;
}

}  // namespace

extern const format_traits koala_format = {
    .format = FIF_KOALA,
    .read_size = koala_size,
};
