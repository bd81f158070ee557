/*
 * Turns a path into an opened input of known format, then hands it to FreeImage as one image or as
 * a set of pages. open_image comes first: it fills source and returns the format the two loaders
 * take. All share source's read position, so each probe rewinds after itself and each loader
 * before it starts.
 */
#include "input/load_image.h"

#include "common/library_messages.h"
#include "common/messages.h"
#include "common/standard_stream.h"
#include "input/formats/formats.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Whether the opened input starts as a PDF file does.
bool is_pdf(input_source& source) {
    char start[5] = {};
    // With items of one byte the result counts bytes, so an input shorter than five is no PDF.
    const bool read = source.io.read_proc(start, 1, sizeof start, handle_of(source)) == sizeof start;
    rewind_input(source);
    return read && std::memcmp(start, "%PDF-", sizeof start) == 0;
}

}  // namespace

FREE_IMAGE_FORMAT open_image(const char* path, input_source& source) {
    const open_result opened = open_input(path, source);
    if (opened == open_result::too_large) {
        complain(input_too_large_text, path, static_cast<unsigned long long>(max_buffered_input));
        return FIF_UNKNOWN;
    }
    // Read before a later call can overwrite errno.
    const bool is_directory = opened == open_result::unreadable && errno == EISDIR;
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    if (opened == open_result::opened) {
        source.zero_short_reads = true;
        format = FreeImage_GetFileTypeFromHandle(&source.io, handle_of(source), 0);
        // Cleared before decoding: some decoders ask for more than their buffer holds, and zeroing
        // the rest would write past it.
        source.zero_short_reads = false;
        rewind_input(source);
    }
    // Also tried when opening failed: a missing a.png becomes FIF_PNG and reaches the failed-load
    // report below, while a missing file with an unknown extension gets not_an_image_text.
    if (format == FIF_UNKNOWN && !is_standard_stream(path)) {
        format = FreeImage_GetFIFFromFilename(path);
    }
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        // Our own line for the failures the library stays silent about.
        if (opened == open_result::opened && is_pdf(source)) {
            complain(pdf_input_text, path, path);
        } else if (is_directory) {
            complain(folder_input_text, path);
        } else {
            complain(not_an_image_text, path);
        }
        return FIF_UNKNOWN;
    }
    if (opened != open_result::opened) {
        // What FreeImage_Load has always said of a file it cannot open.
        if (!is_directory) {
            report_library_message(format, formatted(open_failed_message, path).c_str());
        }
        report_failed_load(path);
        // Scripts read the line above; a person needs the reason.
        if (is_directory) {
            complain(folder_input_text, path);
        }
        return FIF_UNKNOWN;
    }
    return format;
}

FIBITMAP* load_image(input_source& source, FREE_IMAGE_FORMAT format, int flags) {
    rewind_input(source);
    return FreeImage_LoadFromHandle(format, &source.io, handle_of(source), flags);
}

FIMULTIBITMAP* open_pages(input_source& source, FREE_IMAGE_FORMAT format, int flags) {
    // count_pages takes this null as 0 pages.
    if (traits_of(format).pages == page_layout::single) {
        return nullptr;
    }
    rewind_input(source);
    return FreeImage_OpenMultiBitmapFromHandle(format, &source.io, handle_of(source), flags);
}
