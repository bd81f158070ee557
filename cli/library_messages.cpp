/*
 * Frames a library message on standard output, passing it through fputs so that percent signs in
 * it stay literal.
 */
#include "library_messages.h"

#include <cstdio>

void report_library_message(FREE_IMAGE_FORMAT format, const char* message) {
    const char* name = FreeImage_GetFormatFromFIF(format);
    std::fputs("\n*** ", stdout);
    std::printf("%s Format\n", name ? name : "(null)");
    std::fputs(message, stdout);
    std::fputs(" ***\n", stdout);
}
