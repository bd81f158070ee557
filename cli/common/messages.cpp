/*
 * Formats the program's messages and passes them on by two routes. complain, warn and inform build
 * a string from printf arguments and write it, prefixed, to standard error; the failed-load line
 * goes unprefixed to whichever stream text_output gives at that moment. Errors and warnings are
 * also handed to keep_line, with a flag that tells the two apart, while inform skips that step.
 */
#include "common/messages.h"

#include "common/page_channel.h"
#include "common/said_lines.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Where text_output points, for the whole run of one process.
FILE* text_destination = stdout;

// The first vsnprintf only measures, but it uses up arguments, so the second needs the copy taken
// beforehand. For "page 7" the length is 6, the buffer 7 to hold the terminator, and pop_back
// leaves 6 characters. A negative length, vsnprintf's sign of an error, counts as 0 and gives an
// empty string.
std::string formatted_list(const char* format, va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

// One write, so that lines of the two processes never interleave.
void say_line(const std::string& text) {
    say_text(stderr, message_prefix + text + "\n");
}

}  // namespace

FILE* text_output() {
    return text_destination;
}

void send_text_to_standard_error() {
    text_destination = stderr;
}

std::string formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = formatted_list(format, arguments);
    va_end(arguments);
    return text;
}

std::string page_name(const char* input_path, int page_number) {
    return page_number > 0 ? formatted(page_name_text, input_path, page_number) : input_path;
}

void report_failed_load(const char* input_path) {
    std::string line = formatted(load_failed_line, input_path);
    say_text(text_output(), line);
    // load_failed_line ends in a newline, which the stream gets and the kept line goes without.
    line.pop_back();
    keep_line(line, false);
}

void complain(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = formatted_list(format, arguments);
    va_end(arguments);
    say_line(text);
    keep_line(text, false);
}

void warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = formatted_list(format, arguments);
    va_end(arguments);
    say_line(text);
    keep_line(text, true);
}

void inform(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say_line(formatted_list(format, arguments));
    va_end(arguments);
}

void complain_cannot_write(const char* output_name, int error) {
    if (error != 0) {
        complain(cannot_write_reason_text, output_name, std::strerror(error));
    } else {
        complain(cannot_write_text, output_name);
    }
}
