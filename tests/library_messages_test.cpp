/*
 * Compares the exact text report_library_message prints for a format and message, captured from
 * standard output.
 */
#include "library_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string reported(FREE_IMAGE_FORMAT format, const char* message) {
    testing::internal::CaptureStdout();
    report_library_message(format, message);
    // Empties stdio's buffer so the captured text is complete when read.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(LibraryMessages, FramesEachMessageWithTheFormatName) {
    EXPECT_EQ(reported(FIF_PNG, "Invalid PNG signature"), "\n*** PNG Format\nInvalid PNG signature ***\n");
    EXPECT_EQ(reported(FIF_TIFF, ""), "\n*** TIFF Format\n ***\n");
    // Conversion letters in the text are written as they are, never expanded.
    EXPECT_EQ(reported(FIF_JPEG, "100% %s %d %n"), "\n*** JPEG Format\n100% %s %d %n ***\n");
    // FreeImage has no name for FIF_UNKNOWN, so the frame shows (null).
    EXPECT_EQ(reported(FIF_UNKNOWN, "no format"), "\n*** (null) Format\nno format ***\n");
}

}  // namespace
