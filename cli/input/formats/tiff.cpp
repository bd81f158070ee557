// TIFF: pages found along its chain of directories.
#include "input/formats/formats.h"

extern const format_traits tiff_format = {
    .format = FIF_TIFF,
    .pages = page_layout::directories,
};
