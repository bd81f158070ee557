#include "library_messages.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

namespace {

std::string reported(FREE_IMAGE_FORMAT format, const char* message) {
    testing::internal::CaptureStdout();
    report_library_message(format, message);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(LibraryMessages, FramesEachMessageWithTheFormatName) {
    EXPECT_EQ(reported(FIF_PNG, "Invalid PNG signature"), "\n*** PNG Format\nInvalid PNG signature ***\n");
    EXPECT_EQ(reported(FIF_TIFF, ""), "\n*** TIFF Format\n ***\n");
    // Conversion letters in the text are written as they are, never expanded.
    EXPECT_EQ(reported(FIF_JPEG, "100% %s %d %n"), "\n*** JPEG Format\n100% %s %d %n ***\n");
    EXPECT_EQ(reported(FIF_UNKNOWN, "no format"), "\n*** (null) Format\nno format ***\n");
}

// libtiff's messages: a kind (module and format) is shown three times at
// most, and only the first 64 kinds are shown at all; the rest are counted.
TEST(LibraryMessages, TiffMessagesOfEveryKindAreCappedAndCounted) {
    install_library_message_handlers();
    testing::internal::CaptureStderr();
    std::vector<std::string> formats;
    for (int k = 0; k < 65; ++k) {
        formats.push_back("kind " + std::to_string(k) + " number %d");
    }
    for (int k = 0; k < 63; ++k) {
        TIFFError("module", formats[static_cast<size_t>(k)].c_str(), k);
    }
    // The 64th kind, four times over.
    for (int k = 0; k < 4; ++k) {
        TIFFError("other", "repeated %d", k);
    }
    TIFFError("module", formats[64].c_str(), 64);
    finish_library_messages();
    const std::string err = testing::internal::GetCapturedStderr();
    std::string expected;
    for (int k = 0; k < 63; ++k) {
        expected += "entrosplit: module: kind " + std::to_string(k) + " number " + std::to_string(k) + ".\n";
    }
    for (int k = 0; k < 3; ++k) {
        expected += "entrosplit: other: repeated " + std::to_string(k) + ".\n";
    }
    // The fourth "repeated" and the 65th kind.
    expected += "entrosplit: 2 more TIFF library messages like these dropped\n";
    EXPECT_EQ(err, expected);
}

}  // namespace

namespace {

std::string tiff_lines(void (*say)()) {
    install_library_message_handlers();
    testing::internal::CaptureStderr();
    say();
    finish_library_messages();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

TEST(LibraryMessages, TiffMessagesOnStandardError) {
    // libtiff names no module for some errors: no empty one is shown.
    EXPECT_EQ(tiff_lines([] { TIFFError("", "Cannot read TIFF header"); }),
              "entrosplit: Cannot read TIFF header.\n");
    // Nor an empty file name, which is what FreeImage gives libtiff.
    EXPECT_EQ(
        tiff_lines([] { TIFFError("TIFFFetchDirectory", "%s: Can not read TIFF directory count", ""); }),
        "entrosplit: TIFFFetchDirectory: Can not read TIFF directory count.\n");
    EXPECT_EQ(tiff_lines([] { TIFFWarning("ReadDir", "Unknown field %d", 700); }),
              "entrosplit: ReadDir: Warning, Unknown field 700.\n");
    // A repeated line is dropped and counted, in the singular for one.
    EXPECT_EQ(tiff_lines([] {
                  TIFFError("Repeat", "Same");
                  TIFFError("Repeat", "Same");
              }),
              "entrosplit: Repeat: Same.\nentrosplit: 1 more TIFF library message like these dropped\n");
    // A kind shown three times is not shown again.
    EXPECT_EQ(tiff_lines([] {
                  for (int line = 0; line < 6; ++line) {
                      TIFFError("Decode", "error at scan line %d", line);
                  }
              }),
              "entrosplit: Decode: error at scan line 0.\nentrosplit: Decode: error at scan line 1.\n"
              "entrosplit: Decode: error at scan line 2.\n"
              "entrosplit: 3 more TIFF library messages like these dropped\n");
}

}  // namespace
