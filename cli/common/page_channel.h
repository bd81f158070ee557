// What a process that works on pages for the image process says (with
// --all-pages, several pages at once, each in such a process): every line,
// the library's messages before they are sifted, the report's lines and
// each page's outcome, handed over in order through one pipe as records,
// for the image process to say and write page by page, in the order of
// the pages, as if it had made them itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum class channel_record : uint8_t {
    standard_output = 1,  // text for standard output, through stdio
    standard_error,       // text for standard error, through stdio
    direct_error,         // a line written straight to descriptor 2, as a process's last
    library_line,         // a libtiff line before it is sifted (library_messages.h)
    library_finished,     // finish_library_messages was called
    report_line,          // a line of --report
    page_done,            // a page's outcome
};

// From now on this process hands what it says to descriptor, a pipe's
// write end, instead of saying it.
void send_records_to(int descriptor);
bool sending_records();

// One record; what cannot be written is lost, as a line on a closed
// standard error would be.
void send_record(channel_record kind, const std::string& payload);

// One record, from a signal handler or just before _exit.
void send_record_now(channel_record kind, const char* data, size_t length);

// The next record of descriptor; false at its end, or at a record cut
// short by its sender's end.
bool read_record(int descriptor, channel_record& kind, std::string& payload);

// Text for stream (standard output or error), the progress line cleared
// first: said, or handed over.
void say_text(FILE* stream, const std::string& text);

// A line written straight to standard error, on the way out of a process:
// written, or handed over.
void say_direct_error(const std::string& line);
