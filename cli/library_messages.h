// FreeImage's message hook for this program.
#pragma once

#include <FreeImage.h>

// Writes one library message to standard output, framed with the name of
// the file format it concerns:
//   "\n*** " NAME " Format\n" MESSAGE " ***\n"
// The message is written exactly as received; an unnamed format is "(null)".
void report_library_message(FREE_IMAGE_FORMAT format, const char* message);
