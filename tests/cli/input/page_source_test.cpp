// The run's input as a source of pages: a single image is one page, every
// page of a multi-page input with --all-pages, each decoded on its own, and
// what the header alone shows kept for the page loop.
#include "input/page_source.h"
#include "common/library_messages.h"
#include "run_binary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string fixtures = ENTROSPLIT_SOURCE_DIR "/tests/cli/fixtures/";

// The program's own reporters, which drop libtiff's false alarms.
run_options options_for(const std::string& path, bool all_pages) {
    install_library_message_handlers();
    run_options options;
    options.input_path = path.c_str();
    options.all_pages = all_pages;
    return options;
}

TEST(PageSource, ASingleImageIsOnePageAndEveryPageIsItsPages) {
    const std::string path = fixtures + "three-pages.tif";
    for (const bool all_pages : {false, true}) {
        const run_options options = options_for(path, all_pages);
        page_source input;
        ASSERT_TRUE(open_page_source(options, nullptr, input)) << all_pages;
        EXPECT_EQ(input.count, all_pages ? 3 : 1);
        EXPECT_EQ(input.paged, all_pages);
        EXPECT_EQ(input.unsupported_kind, nullptr);
        for (int k = 0; k < input.count; ++k) {
            page_bitmap page = decode_page(input, k);
            ASSERT_NE(page.bitmap, nullptr) << k;
            EXPECT_EQ(FreeImage_GetWidth(page.bitmap), 8u);
            release_decoded_page(input, page);
            EXPECT_EQ(page.bitmap, nullptr);
        }
        // What a single image's run reminds of.
        EXPECT_EQ(count_pages(input), 3);
    }
}

TEST(PageSource, APageThatCannotBeDecodedIsAFailedLoadOfThatPage) {
    const scratch_directory dir;
    write_file(dir.path("book.tif"), read_file(fixtures + "unreadable-page.tif"));
    const std::string path = dir.path("book.tif").string();
    const run_options options = options_for(path, true);
    page_source input;
    ASSERT_TRUE(open_page_source(options, nullptr, input));
    ASSERT_EQ(input.count, 3);
    page_bitmap first = decode_page(input, 0);
    ASSERT_NE(first.bitmap, nullptr);
    release_decoded_page(input, first);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const page_bitmap second = decode_page(input, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(second.bitmap, nullptr);
    EXPECT_NE(out.find("File \"" + path + "\" not found.\n"), std::string::npos) << out;
    EXPECT_EQ(err, "entrosplit: " + path + " page 2 cannot be decoded\n");
}

// Colour that would take more bytes than the pixel limit admits is known
// from its header, and not decoded just to say so.
TEST(PageSource, AnImageTheHeaderShowsUnsupportedIsKeptUndecoded) {
    const std::string path = fixtures + "rgb.png";
    run_options options = options_for(path, false);
    options.max_pixels = 16;  // the 4 x 4 image's pixels, not its 48 bytes
    page_source input;
    ASSERT_TRUE(open_page_source(options, nullptr, input));
    EXPECT_EQ(input.count, 1);
    EXPECT_STREQ(input.unsupported_kind, "24-bit colour");
}

}  // namespace
