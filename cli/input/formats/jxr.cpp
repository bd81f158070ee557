// JPEG XR: decoded slowly.
#include "input/formats/formats.h"

extern const format_traits jxr_format = {
    .format = FIF_JXR,
    .decodes_slowly = true,
};
