// The run's input as a source of pages: a single image is one page, every
// page of a multi-page input with --all-pages, each decoded on its own, and
// what the header alone shows kept for the page loop.
#include "input/page_source.h"
#include "command_line/options.h"
#include "common/library_messages.h"
#include "run_binary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string fixtures = ENTROSPLIT_SOURCE_DIR "/tests/cli/fixtures/";

// The program's own reporters, which drop libtiff's false alarms, and
// the command line's limits.
input_settings settings_for(const std::string& path, bool all_pages) {
    install_library_message_handlers();
    input_settings settings;
    settings.limits = {path.c_str(), default_max_pixels, default_max_total_pixels, false};
    settings.all_pages = all_pages;
    return settings;
}

TEST(PageSource, ASingleImageIsOnePageAndEveryPageIsItsPages) {
    const std::string path = fixtures + "three-pages.tif";
    for (const bool all_pages : {false, true}) {
        const input_settings settings = settings_for(path, all_pages);
        page_source input;
        ASSERT_TRUE(open_page_source(settings, nullptr, input)) << all_pages;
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
    const input_settings settings = settings_for(path, true);
    page_source input;
    ASSERT_TRUE(open_page_source(settings, nullptr, input));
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

void put32(std::string& bytes, size_t at, uint32_t value) {
    for (size_t k = 0; k < 4; ++k) {
        bytes[at + k] = static_cast<char>(value >> (8 * k));
    }
}

// A page the file does not hold, or whose pixels did not all decode, fails
// the run with a line that names it; with --skip-bad-pages it is left out,
// said, and the others go on, unless none is left.
TEST(PageSource, APageLostOrDamagedFailsTheRunOrIsLeftOut) {
    // three-pages.tif: the third page's directory at 434, its entries to 544.
    const std::string three = read_file(fixtures + "three-pages.tif");
    // Its third page's strip moved to 8 bytes before the end of the file
    // (the strip offset's value at 504).
    std::string strip_cut = three;
    put32(strip_cut, 504, 540);
    // damaged-middle-page.tif with its damaged second page alone: the
    // header's link to its directory at 330, whose own link ends at 444.
    std::string damaged_alone = read_file(fixtures + "damaged-middle-page.tif");
    put32(damaged_alone, 4, 330);
    put32(damaged_alone, 440, 0);
    const struct {
        const char* what;
        std::string bytes;
        std::vector<bool> decoded;  // page by page, of those the chain leads to
        int bad_page;
        const char* reason;
    } cases[] = {
        {"the third directory past the end",
         three.substr(0, 400),
         {true, true},
         3,
         "its directory lies past the end of the file"},
        {"the third directory cut short",
         three.substr(0, 440),
         {true, true},
         3,
         "its directory runs past the end of the file"},
        {"a strip that does not decode",
         read_file(fixtures + "damaged-middle-page.tif"),
         {true, false, true},
         2,
         "its pixel data is damaged or cut short"},
        {"a strip cut short", strip_cut, {true, true, false}, 3, "its pixel data is damaged or cut short"},
        {"nothing but a damaged page", damaged_alone, {false}, 1, "its pixel data is damaged or cut short"},
    };
    const scratch_directory dir;
    const std::string path = dir.path("book.tif").string();
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        const bool lost_past_chain = c.bad_page > static_cast<int>(c.decoded.size());
        for (const bool skip : {false, true}) {
            input_settings settings = settings_for(path, true);
            settings.skip_bad_pages = skip;
            page_source input;
            ASSERT_TRUE(open_page_source(settings, nullptr, input)) << c.what;
            ASSERT_EQ(input.count, static_cast<int>(c.decoded.size())) << c.what;
            EXPECT_EQ(document_page_count(input), lost_past_chain ? 0 : input.count) << c.what;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            bool any_decoded = false;
            for (int k = 0; k < input.count; ++k) {
                page_bitmap page = decode_page(input, k);
                const bool decoded = page.bitmap != nullptr;
                EXPECT_EQ(decoded, c.decoded[static_cast<size_t>(k)]) << c.what << ", page " << k + 1;
                EXPECT_EQ(page.left_out, skip && !decoded) << c.what << ", page " << k + 1;
                any_decoded = any_decoded || decoded;
                release_decoded_page(input, page);
            }
            const bool through = every_page_through(input);
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(through, skip ? any_decoded : !lost_past_chain) << c.what;
            const std::string line = "entrosplit: " + path + " page " + std::to_string(c.bad_page) +
                                     (skip ? " left out: " : " cannot be read: ") + c.reason + "\n";
            EXPECT_NE(err.find(line), std::string::npos) << c.what << ":\n" << err;
            // No page left to write is no image.
            const bool not_found = out.find("File \"" + path + "\" not found.\n") != std::string::npos;
            EXPECT_EQ(not_found, skip && !any_decoded) << c.what << ":\n" << out;
        }
    }
}

// Colour that would take more bytes than the pixel limit admits is known
// from its header, and not decoded just to say so.
TEST(PageSource, AnImageTheHeaderShowsUnsupportedIsKeptUndecoded) {
    const std::string path = fixtures + "rgb.png";
    input_settings settings = settings_for(path, false);
    settings.limits.max_pixels = 16;  // the 4 x 4 image's pixels, not its 48 bytes
    page_source input;
    ASSERT_TRUE(open_page_source(settings, nullptr, input));
    EXPECT_EQ(input.count, 1);
    EXPECT_STREQ(input.unsupported_kind, "24-bit colour");
}

}  // namespace
