// What FreeImage and libtiff say during a run.
#pragma once

#include <FreeImage.h>

#include <cstdio>
#include <string>

// FreeImage's message hook: writes one message to the text output
// (text_output in messages.h), framed
// with the name of the file format it concerns:
//   "\n*** " NAME " Format\n" MESSAGE " ***\n"
// The message is written exactly as received; an unnamed format is "(null)".
void report_library_message(FREE_IMAGE_FORMAT format, const char* message);

// Installs report_library_message and libtiff's error and warning handlers.
// libtiff's messages go to standard error as "entrosplit: MODULE: TEXT.",
// minus one known false alarm: FreeImage asks libtiff about EXIF tags that
// libtiff never registered, and libtiff answers each question with
// "TIFFFieldWithTag: Internal error, unknown tag 0x...", some sixty lines
// for every TIFF read, on runs that work. A damaged file can make libtiff
// repeat itself for every scan line: a line identical to the one before,
// and any message of a kind already shown three times, are dropped and
// counted.
void install_library_message_handlers();

// A libtiff line of the kind key (module, '\0', format), shown unless
// enough of its kind have been or it repeats the line shown before; those
// that a process working on pages hands over are shown so, in page order.
void show_library_line(std::string key, std::string line);

// How many errors FreeImage and libtiff have reported so far (libtiff's
// warnings and the false alarms not counted). A save during which this
// grows did not write a complete file, whatever the library returns.
unsigned long long library_errors_reported();

// How many times FreeImage's TIFF decoder has said that an image it
// returned is incomplete (incomplete_tiff_message), or its JPEG decoder
// that the file ended before the image (premature_jpeg_end_message), muted
// or not.
unsigned long long incomplete_images_reported();

// Writes one line saying how many libtiff messages were dropped, if any.
void finish_library_messages();

// While one lives, what FreeImage and libtiff say is dropped, uncounted:
// the program's own look at a file before its load (the header-only size
// check, the page count) must not say again what the load itself says, or
// say what it never would.
struct library_messages_muted {
    library_messages_muted();
    ~library_messages_muted();
    library_messages_muted(const library_messages_muted&) = delete;
    library_messages_muted& operator=(const library_messages_muted&) = delete;
};
