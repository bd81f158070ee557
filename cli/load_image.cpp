#include "load_image.h"

#include "messages.h"

#include <cstdio>

namespace {

// Our own line for the failures the library stays silent about.
FIBITMAP* not_an_image(const char* path) {
    complain(not_an_image_text, path);
    return nullptr;
}

}  // namespace

FIBITMAP* load_image(const char* path, int flags) {
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
    if (format == FIF_UNKNOWN) {
        format = FreeImage_GetFIFFromFilename(path);
        if (format == FIF_UNKNOWN) {
            return not_an_image(path);
        }
    }
    if (!FreeImage_FIFSupportsReading(format)) {
        return not_an_image(path);
    }
    FIBITMAP* image = FreeImage_Load(format, path, flags);
    if (!image) {
        // The wording stays "not found" whatever the library's reason; its
        // own messages have been written by then.
        std::printf(load_failed_line, path);
    }
    return image;
}
