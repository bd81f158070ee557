// JPEG: a decoder that reads ahead, and whose message of a premature end
// tells a file cut short.
#include "input/formats/formats.h"

extern const format_traits jpeg_format = {
    .format = FIF_JPEG,
    .reads_ahead = true,
    .incomplete_is_cut_short = true,
};
