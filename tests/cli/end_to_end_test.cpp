// The built binary, run as a user or script would run it. What a run
// prints, returns and writes is in the case folders (tests/cli/cases); here
// is what needs a signal sent while the run is under way, or pages larger
// than a case folder should hold.
#include <entrosplit/freeimage.h>
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace entrosplit;

namespace {

bitmap_handle load_output(const scratch_directory& dir) {
    return bitmap_handle(FreeImage_Load(FIF_TIFF, dir.path("filtered.tif").c_str(), 0));
}

// Wherever a terminating signal lands, sent to the whole process group as
// a terminal or timeout(1) sends it, filtered.tif is either the old file or
// a complete new one, and no temporary file stays behind.
TEST(EndToEnd, InterruptedRunsLeaveNoPartialFile) {
    scratch_directory dir;
    save(FIF_PNG, make_random(2000, 1500, 4).get(), dir.path("noise.png"));
    write_file(dir.path("filtered.tif"), "previous result");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(dir.run({"noise.png", "1"}).status, 0);
    const double whole_run =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    write_file(dir.path("filtered.tif"), "previous result");

    const char* signals[] = {"TERM", "INT", "HUP", "QUIT", "USR1", "ALRM"};
    const size_t steps = 24;
    for (size_t step = 1; step <= steps; ++step) {
        // From the very start to a little past the end of a whole run.
        const double delay = whole_run * 1.2 * static_cast<double>(step) / steps;
        const std::string signal = signals[step % std::size(signals)];
        const std::string trace = signal + " after " + std::to_string(delay) + " s";
        const run_result run =
            dir.run({"noise.png", "1"}, "timeout -s " + signal + " " + std::to_string(delay));
        EXPECT_TRUE(run.status == 0 || run.status == 124) << trace << ": " << run.status;
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"filtered.tif", "noise.png"})) << trace;
        if (read_file(dir.path("filtered.tif")) != "previous result") {
            const bitmap_handle output = load_output(dir);
            ASSERT_TRUE(output) << trace;
            EXPECT_EQ(FreeImage_GetWidth(output.get()), 2000u) << trace;
            EXPECT_EQ(FreeImage_GetHeight(output.get()), 1500u) << trace;
            write_file(dir.path("filtered.tif"), "previous result");
        }
    }
}

// A 24-bit bitmap of width x height pixels of random colours.
bitmap_handle make_random_colour(int width, int height, uint32_t seed) {
    bitmap_handle colour(FreeImage_Allocate(width, height, 24));
    const size_t line = FreeImage_GetLine(colour.get());
    const std::vector<uint8_t> bytes = random_bytes(line * static_cast<size_t>(height), seed);
    for (int i = 0; i < height; ++i) {
        std::memcpy(FreeImage_GetScanLine(colour.get(), i), bytes.data() + line * static_cast<size_t>(i),
                    line);
    }
    return colour;
}

// Pages of several megabytes are decoded into memory set aside for them
// beforehand, and into the same memory page after page: the result is the
// engine's own bit for bit, on one thread or many, converted from colour,
// and however the C library fills the blocks it hands out.
TEST(EndToEnd, LargePagesGiveTheEnginesOwnResult) {
    scratch_directory dir;
    const bitmap_handle gray = make_random(2600, 2100, 7);
    const bitmap_handle colour = make_random_colour(2400, 1900, 8);
    save(FIF_PNG, gray.get(), dir.path("gray.png"));
    save(FIF_PNG, colour.get(), dir.path("colour.png"));
    const bitmap_handle converted(FreeImage_ConvertToGreyscale(colour.get()));
    const std::string gray_bits = bits_of(bitmap_handle(threshold_entropy_2d(gray.get(), 15)).get());
    const std::string colour_bits = bits_of(bitmap_handle(threshold_entropy_2d(converted.get(), 15)).get());
    FIMULTIBITMAP* book = FreeImage_OpenMultiBitmap(FIF_TIFF, dir.path("book.tif").c_str(), TRUE, FALSE);
    ASSERT_TRUE(book);
    FreeImage_AppendPage(book, gray.get());
    FreeImage_AppendPage(book, converted.get());
    ASSERT_TRUE(FreeImage_CloseMultiBitmap(book));
    const struct {
        std::vector<std::string> arguments;
        std::string prefix;
        std::string expected;
    } runs[] = {
        {{"gray.png", "15"}, "", gray_bits},
        {{"-j", "1", "gray.png", "15"}, "", gray_bits},
        {{"gray.png", "15"}, "env MALLOC_PERTURB_=85", gray_bits},
        {{"-g", "colour.png", "15"}, "", colour_bits},
        {{"-g", "-j", "1", "colour.png", "15"}, "env MALLOC_PERTURB_=170", colour_bits},
    };
    for (const auto& run : runs) {
        const std::string trace = run.prefix + " " + run.arguments.front();
        ASSERT_EQ(dir.run(run.arguments, run.prefix).status, 0) << trace;
        const bitmap_handle output = load_output(dir);
        ASSERT_TRUE(output) << trace;
        EXPECT_EQ(bits_of(output.get()), run.expected) << trace;
    }
    ASSERT_EQ(dir.run({"--all-pages", "book.tif", "15"}).status, 0);
    FIMULTIBITMAP* pages = FreeImage_OpenMultiBitmap(FIF_TIFF, dir.path("filtered.tif").c_str(), FALSE, TRUE);
    ASSERT_TRUE(pages);
    ASSERT_EQ(FreeImage_GetPageCount(pages), 2);
    const std::string* expected[] = {&gray_bits, &colour_bits};
    for (int k = 0; k < 2; ++k) {
        FIBITMAP* page = FreeImage_LockPage(pages, k);
        EXPECT_TRUE(page && bits_of(page) == *expected[k]) << "page " << k + 1;
        FreeImage_UnlockPage(pages, page, FALSE);
    }
    FreeImage_CloseMultiBitmap(pages);
}

}  // namespace
