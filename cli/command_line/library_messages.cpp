/*
 * Receives what FreeImage and libtiff report through the installed handlers, counts the errors and
 * prints the messages in the program's own form. Repetitive libtiff messages are held back and
 * only their number is told by the finishing call, which therefore belongs after the last library
 * work. The state is plain globals without a lock, so handlers must not run on two threads at
 * once.
 */
#include "library_messages.h"

#include "messages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

unsigned long long errors_reported = 0;
int muted = 0;  // how many library_messages_muted live

// The kinds of libtiff message seen so far, by module and format: a kind
// is shown at most shown_per_kind times.
constexpr int max_kinds = 64;
constexpr int shown_per_kind = 3;
struct message_kind {
    std::string module_and_format;
    int shown = 0;
};
message_kind kinds[max_kinds];
int kind_count = 0;
std::string last_shown;
unsigned long long dropped = 0;

bool is_unknown_tag_alarm(const char* module, const char* format) {
    return module && std::strcmp(module, "TIFFFieldWithTag") == 0 &&
           std::strncmp(format, "Internal error, unknown tag", 27) == 0;
}

// Whether a message of this kind may still be shown; counts it.
bool take_kind(const char* module, const char* format) {
    // Keyed by the format, not the finished text, so messages differing only in their numbers
    // share a kind. The null character keeps "ab" + "c" apart from "a" + "bc".
    std::string key = std::string(module ? module : "") + '\0' + format;
    for (int k = 0; k < kind_count; ++k) {
        if (kinds[k].module_and_format == key) {
            return ++kinds[k].shown <= shown_per_kind;
        }
    }
    // With the table full, a 65th kind is not shown at all.
    if (kind_count == max_kinds) {
        return false;
    }
    kinds[kind_count].module_and_format = std::move(key);
    kinds[kind_count].shown = 1;
    ++kind_count;
    return true;
}

void report_tiff(const char* module, const char* kind, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line = message_prefix;
    if (module && *module) {
        line.append(module).append(": ");
    }
    line.append(kind).append(text).append(".\n");
    // take_kind comes first, so an immediate repeat also uses up one of its kind's three showings.
    if (!take_kind(module, format) || line == last_shown) {
        ++dropped;
        return;
    }
    std::fputs(line.c_str(), stderr);
    last_shown = std::move(line);
}

void report_tiff_error(const char* module, const char* format, va_list arguments) {
    if (muted > 0 || is_unknown_tag_alarm(module, format)) {
        return;
    }
    // Counted before any dropping, so an error that is not printed still shows in
    // library_errors_reported.
    ++errors_reported;
    report_tiff(module, "", format, arguments);
}

void report_tiff_warning(const char* module, const char* format, va_list arguments) {
    if (muted > 0) {
        return;
    }
    report_tiff(module, tiff_warning_text, format, arguments);
}

}  // namespace

void report_library_message(FREE_IMAGE_FORMAT format, const char* message) {
    if (muted > 0) {
        return;
    }
    ++errors_reported;
    const char* name = FreeImage_GetFormatFromFIF(format);
    FILE* out = text_output();
    std::fputs(frame_start, out);
    std::fprintf(out, frame_format_line, name ? name : "(null)");
    std::fputs(message, out);
    std::fputs(frame_end, out);
}

void install_library_message_handlers() {
    FreeImage_SetOutputMessage(report_library_message);
    TIFFSetErrorHandler(report_tiff_error);
    TIFFSetWarningHandler(report_tiff_warning);
}

unsigned long long library_errors_reported() {
    return errors_reported;
}

void finish_library_messages() {
    if (dropped > 0) {
        complain(dropped_messages_text, dropped, dropped == 1 ? "message" : "messages");
        // Reset so that a second call does not report the same messages again.
        dropped = 0;
    }
}

library_messages_muted::library_messages_muted() {
    // A count, not a flag, so that the end of an inner mute leaves an outer one in force.
    ++muted;
}

library_messages_muted::~library_messages_muted() {
    --muted;
}
