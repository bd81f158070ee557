#include "common/library_messages.h"

#include "common/messages.h"
#include "common/page_channel.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The kinds of libtiff message seen so far, by module and format: a kind
// is shown at most shown_per_kind times.
constexpr int max_kinds = 64;
constexpr int shown_per_kind = 3;
struct message_kind {
    std::string module_and_format;
    int shown = 0;
};

// Everything the reporters keep, for the whole run of one process. It is
// kept here, not passed, because neither FreeImage's hook nor libtiff's
// handlers carry any context of the caller's.
struct message_log {
    unsigned long long errors_reported = 0;
    unsigned long long incomplete_images = 0;
    int muted = 0;  // how many library_messages_muted live
    message_kind kinds[max_kinds];
    int kind_count = 0;
    std::string last_shown;
    unsigned long long dropped = 0;
};
message_log reported;

bool is_unknown_tag_alarm(const char* module, const char* format) {
    return module && std::strcmp(module, "TIFFFieldWithTag") == 0 &&
           std::strncmp(format, "Internal error, unknown tag", 27) == 0;
}

// Whether a message of this kind (module, '\0', format) may still be
// shown; counts it.
bool take_kind(std::string key) {
    for (int k = 0; k < reported.kind_count; ++k) {
        if (reported.kinds[k].module_and_format == key) {
            return ++reported.kinds[k].shown <= shown_per_kind;
        }
    }
    if (reported.kind_count == max_kinds) {
        return false;
    }
    reported.kinds[reported.kind_count].module_and_format = std::move(key);
    reported.kinds[reported.kind_count].shown = 1;
    ++reported.kind_count;
    return true;
}

void report_tiff(const char* module, const char* kind, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    // Many messages begin with the file's name, which FreeImage leaves empty.
    const char* body = std::strncmp(text, ": ", 2) == 0 ? text + 2 : text;
    std::string line = message_prefix;
    if (module && *module) {
        line.append(module).append(": ");
    }
    line.append(kind).append(body).append(".\n");
    std::string key = std::string(module ? module : "") + '\0' + format;
    if (sending_records()) {
        // Sifted where every page's lines meet, in the order of the pages.
        send_record(channel_record::library_line, key + '\0' + line);
        return;
    }
    show_library_line(std::move(key), std::move(line));
}

void report_tiff_error(const char* module, const char* format, va_list arguments) {
    if (reported.muted > 0 || is_unknown_tag_alarm(module, format)) {
        return;
    }
    ++reported.errors_reported;
    report_tiff(module, "", format, arguments);
}

void report_tiff_warning(const char* module, const char* format, va_list arguments) {
    if (reported.muted > 0) {
        return;
    }
    report_tiff(module, tiff_warning_text, format, arguments);
}

}  // namespace

void report_library_message(FREE_IMAGE_FORMAT format, const char* message) {
    if ((format == FIF_TIFF && std::strcmp(message, incomplete_tiff_message) == 0) ||
        (format == FIF_JPEG && std::strcmp(message, premature_jpeg_end_message) == 0)) {
        ++reported.incomplete_images;
    }
    if (reported.muted > 0) {
        return;
    }
    ++reported.errors_reported;
    const char* name = FreeImage_GetFormatFromFIF(format);
    say_text(text_output(),
             frame_start + formatted(frame_format_line, name ? name : "(null)") + message + frame_end);
}

void show_library_line(std::string key, std::string line) {
    if (!take_kind(std::move(key)) || line == reported.last_shown) {
        ++reported.dropped;
        return;
    }
    say_text(stderr, line);
    reported.last_shown = std::move(line);
}

void install_library_message_handlers() {
    FreeImage_SetOutputMessage(report_library_message);
    TIFFSetErrorHandler(report_tiff_error);
    TIFFSetWarningHandler(report_tiff_warning);
}

unsigned long long library_errors_reported() {
    return reported.errors_reported;
}

unsigned long long incomplete_images_reported() {
    return reported.incomplete_images;
}

void finish_library_messages() {
    if (sending_records()) {
        send_record(channel_record::library_finished, {});
        return;
    }
    if (reported.dropped > 0) {
        complain(dropped_messages_text, reported.dropped, reported.dropped == 1 ? "message" : "messages");
        reported.dropped = 0;
    }
}

library_messages_muted::library_messages_muted() {
    ++reported.muted;
}

library_messages_muted::~library_messages_muted() {
    --reported.muted;
}
