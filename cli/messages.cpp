/*
 * Chooses the stream for plain text and builds prefixed complaint lines. Text starts on standard
 * output and, once sent to standard error, stays there. A complaint is formatted twice, first to
 * measure it and then to fill the line.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

bool text_to_standard_error = false;

}  // namespace

FILE* text_output() {
    return text_to_standard_error ? stderr : stdout;
}

void send_text_to_standard_error() {
    text_to_standard_error = true;
}

void complain(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string line = "entrosplit: ";
    const size_t prefix = line.size();
    // The extra byte takes the terminating null, then becomes the newline: a 5-character text
    // needs 12 + 5 + 1 = 18.
    line.resize(prefix + static_cast<size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(line.data() + prefix, line.size() - prefix, format, again);
    va_end(again);
    line.back() = '\n';
    // One write, so that lines of the two processes never interleave.
    std::fputs(line.c_str(), stderr);
}
