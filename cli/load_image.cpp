/*
 * Turns a path, or standard input, into a FreeImage bitmap or multi-page handle. Both entry points
 * first settle the format and then load with it. Standard input cannot be read twice, so its bytes
 * and the memory stream over them are kept in one shared object, and each request for the stream
 * rewinds it to the start.
 */
#include "load_image.h"

#include "messages.h"
#include "options.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// FreeImage's memory streams count in 32 bits.
constexpr unsigned long long max_input_bytes = 0xFFFFFFFFull;

// Standard input, read the first time it is needed.
struct standard_input {
    bool read = false;
    bool complete = false;
    bool too_large = false;
    // The memory stream reads straight from this buffer, so it must not change or be freed while
    // the stream is in use.
    std::vector<BYTE> bytes;
    FIMEMORY* memory = nullptr;
};
standard_input input;

FIMEMORY* standard_input_memory() {
    if (!input.read) {
        // Set before reading, so a failed or oversized read is not tried again: later calls return
        // null.
        input.read = true;
        BYTE buffer[65536];
        ssize_t got = 0;
        while ((got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
            input.bytes.insert(input.bytes.end(), buffer, buffer + got);
            if (input.bytes.size() > max_input_bytes) {
                complain(input_too_large_text, "-", max_input_bytes);
                input.too_large = true;
                return nullptr;
            }
        }
        // read gives 0 at the end of input and -1 on an error, which leaves the stream null so
        // that a partial image is not decoded.
        input.complete = got == 0;
        if (input.complete) {
            input.memory = FreeImage_OpenMemory(input.bytes.data(), static_cast<DWORD>(input.bytes.size()));
        }
    }
    if (input.memory) {
        FreeImage_SeekMemory(input.memory, 0, SEEK_SET);
    }
    return input.memory;
}

// Our own line for the failures the library stays silent about.
FREE_IMAGE_FORMAT not_an_image(const char* path) {
    complain(not_an_image_text, path);
    return FIF_UNKNOWN;
}

// The input's readable format, from its content or else from its name.
FREE_IMAGE_FORMAT readable_format(const char* path) {
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    if (is_standard_stream(path)) {
        FIMEMORY* memory = standard_input_memory();
        // Already complained of while reading, so no second line follows.
        if (input.too_large) {
            return FIF_UNKNOWN;
        }
        format = memory ? FreeImage_GetFileTypeFromMemory(memory, 0) : FIF_UNKNOWN;
    } else {
        format = FreeImage_GetFileType(path, 0);
        if (format == FIF_UNKNOWN) {
            format = FreeImage_GetFIFFromFilename(path);
        }
    }
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        return not_an_image(path);
    }
    return format;
}

}  // namespace

FIBITMAP* load_image(const char* path, int flags) {
    const FREE_IMAGE_FORMAT format = readable_format(path);
    if (format == FIF_UNKNOWN) {
        return nullptr;
    }
    FIBITMAP* image = is_standard_stream(path)
                          ? FreeImage_LoadFromMemory(format, standard_input_memory(), flags)
                          : FreeImage_Load(format, path, flags);
    if (!image) {
        // The wording stays "not found" whatever the library's reason; its
        // own messages have been written by then.
        std::fprintf(text_output(), load_failed_line, path);
    }
    return image;
}

// Unlike load_image, goes by the content alone: a file whose format only its name tells gives
// null.
FIMULTIBITMAP* open_pages(const char* path, int flags) {
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    if (is_standard_stream(path)) {
        FIMEMORY* memory = standard_input_memory();
        format = memory ? FreeImage_GetFileTypeFromMemory(memory, 0) : FIF_UNKNOWN;
    } else {
        format = FreeImage_GetFileType(path, 0);
    }
    if (format != FIF_TIFF && format != FIF_GIF && format != FIF_ICO) {
        return nullptr;
    }
    // FALSE, TRUE, TRUE: an existing file, opened read-only, with the page cache kept in memory.
    return is_standard_stream(path)
               ? FreeImage_LoadMultiBitmapFromMemory(format, standard_input_memory(), flags)
               : FreeImage_OpenMultiBitmap(format, path, FALSE, TRUE, TRUE, flags);
}
