// Camera RAW: decoded slowly.
#include "input/formats/formats.h"

extern const format_traits raw_format = {
    .format = FIF_RAW,
    .decodes_slowly = true,
};
