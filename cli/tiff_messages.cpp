/*
 * Replaces libtiff's process-wide error handler with one that filters out a single message and
 * prints the rest to stderr.
 */
#include "tiff_messages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

void report_tiff_error(const char* module, const char* format, va_list arguments) {
    // Matches the unexpanded format, whose first 27 characters come before the tag number, so one
    // test covers every tag; module may be null, hence the check before strcmp.
    if (module && std::strcmp(module, "TIFFFieldWithTag") == 0 &&
        std::strncmp(format, "Internal error, unknown tag", 27) == 0) {
        return;
    }
    // The same form as libtiff's own handler.
    if (module) {
        std::fprintf(stderr, "%s: ", module);
    }
    std::vfprintf(stderr, format, arguments);
    std::fprintf(stderr, ".\n");
}

}  // namespace

void silence_unknown_tag_errors() {
    TIFFSetErrorHandler(report_tiff_error);
}
