// OpenEXR: decoded slowly.
#include "input/formats/formats.h"

extern const format_traits exr_format = {
    .format = FIF_EXR,
    .decodes_slowly = true,
};
