// The built binary, run as a user or script would run it.
#include <entrosplit/freeimage.h>
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace entrosplit;

namespace {

const std::string refused = "entrosplit: region size must be between 0 and 65535\n";

bitmap_handle load_output(const scratch_directory& dir) {
    return bitmap_handle(FreeImage_Load(FIF_TIFF, dir.path("filtered.tif").c_str(), 0));
}

// The decoded filtered.tif as text: '#' black, '.' white, '/' after each scan line.
std::string output_picture(const scratch_directory& dir) {
    const bitmap_handle output = load_output(dir);
    return output ? picture(output.get()) : "(no filtered.tif)";
}

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int k = 0; k < times; ++k) {
        text += line;
    }
    return text;
}

const std::string halves_split = repeated("####..../", 8);
const std::string halves_white = repeated("......../", 8);

TEST(EndToEnd, ThresholdsAGrayPageSilently) {
    scratch_directory dir;
    const bitmap_handle page = half_and_half();
    FreeImage_SetDotsPerMeterX(page.get(), 11811);
    FreeImage_SetDotsPerMeterY(page.get(), 5906);
    save(FIF_PNG, page.get(), dir.path("page.png"));

    const run_result run = dir.run({"page.png", "3"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(output_picture(dir), halves_split);
    const bitmap_handle output = load_output(dir);
    ASSERT_TRUE(output);
    EXPECT_EQ(FreeImage_GetBPP(output.get()), 1u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(output.get()), 11811u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(output.get()), 5906u);
    EXPECT_TRUE(has_black_and_white_palette(output.get()));
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"filtered.tif", "page.png"}));
}

TEST(EndToEnd, RegionSizeText) {
    // Text that is not a plain number is read all the same, and one line
    // says what it was read as.
    const auto read_as = [](const char* text, const char* value) {
        return std::string("entrosplit: region size \"") + text + "\" read as " + value +
               (std::string(value) == "0" ? ": every pixel comes out white" : "") + "\n";
    };
    const struct {
        const char* text;
        std::string picture;
        std::string err;
    } accepted[] = {
        {"3", halves_split, ""},
        {" 3x", halves_split, read_as(" 3x", "3")},
        {"4294967299", halves_split, read_as("4294967299", "3")},
        {"abc", halves_white, read_as("abc", "0")},
        {"", halves_white, read_as("", "0")},
        {"+ 5", halves_white, read_as("+ 5", "0")},
        {"65535", halves_white, ""},
        {"-0x", halves_white, read_as("-0x", "0")},
        {"0x20", halves_white, read_as("0x20", "0")},
        {"3e2", halves_split, read_as("3e2", "3")},
        {"003", halves_split, ""},
    };
    for (const auto& c : accepted) {
        scratch_directory dir;
        save(FIF_PNG, half_and_half().get(), dir.path("page.png"));
        const run_result run = dir.run({"page.png", c.text});
        EXPECT_EQ(run.status, 0) << '"' << c.text << '"';
        EXPECT_EQ(run.out, "") << '"' << c.text << '"';
        EXPECT_EQ(run.err, c.err) << '"' << c.text << '"';
        EXPECT_EQ(output_picture(dir), c.picture) << '"' << c.text << '"';
    }
    const struct {
        const char* text;
        std::string err;
    } refused_sizes[] = {
        {"-1", refused},
        {"-2147483648", refused},
        {"2147483648", read_as("2147483648", "-2147483648") + refused},
        {"65536", refused},
        {"4294967295", read_as("4294967295", "-1") + refused},
    };
    for (const auto& c : refused_sizes) {
        scratch_directory dir;
        save(FIF_PNG, half_and_half().get(), dir.path("page.png"));
        const run_result run = dir.run({"page.png", c.text});
        EXPECT_EQ(run.status, 2) << c.text;
        EXPECT_EQ(run.out, "") << c.text;
        EXPECT_EQ(run.err, c.err) << c.text;
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"page.png"}) << c.text;
    }
}

TEST(EndToEnd, PalettisedImagesAreThresholdedOnTheirIndices) {
    scratch_directory dir;
    const bitmap_handle image = make_random(23, 9, 5);
    RGBQUAD* palette = FreeImage_GetPalette(image.get());
    for (int k = 0; k < 256; ++k) {
        palette[k].rgbRed = static_cast<BYTE>(k * 7);
        palette[k].rgbGreen = static_cast<BYTE>(255 - k);
        palette[k].rgbBlue = static_cast<BYTE>(k * 13);
    }
    save(FIF_PNG, image.get(), dir.path("colours.png"));
    const bitmap_handle expected(threshold_entropy_2d(image.get(), 3));
    ASSERT_TRUE(expected);

    const run_result run = dir.run({"colours.png", "3"});
    EXPECT_EQ(run.status, 0);
    const bitmap_handle output = load_output(dir);
    ASSERT_TRUE(output);
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 23; ++j) {
            ASSERT_EQ(is_white(output.get(), i, j), is_white(expected.get(), i, j)) << i << ", " << j;
        }
    }
}

TEST(EndToEnd, OtherColourModesAreUnsupportedAndNamed) {
    const bitmap_handle rgb(FreeImage_Allocate(4, 4, 24));
    const bitmap_handle bilevel(FreeImage_Allocate(4, 4, 1));
    const bitmap_handle words(FreeImage_AllocateT(FIT_UINT16, 4, 4, 16));
    const struct {
        FIBITMAP* image;
        const char* kind;
    } cases[] = {{rgb.get(), "24-bit colour"}, {bilevel.get(), "1-bit"}, {words.get(), "16-bit gray"}};
    for (const auto& [image, kind] : cases) {
        // The colour mode is checked before the region size.
        for (const char* size : {"3", "-1"}) {
            scratch_directory dir;
            save(FIF_PNG, image, dir.path("image.png"));
            const run_result run = dir.run({"image.png", size});
            EXPECT_EQ(run.status, 1) << kind;
            EXPECT_EQ(run.out, "Unsupported color mode.\n") << kind;
            EXPECT_EQ(run.err, std::string("entrosplit: image.png is ") + kind +
                                   "; -g (--to-gray) converts it to 8-bit gray\n");
            EXPECT_EQ(dir.listing(), std::vector<std::string>{"image.png"});
        }
    }
}

TEST(EndToEnd, MissingAndUnreadableInputs) {
    scratch_directory dir;
    const run_result missing_png = dir.run({"missing.png", "3"});
    EXPECT_EQ(missing_png.status, 1);
    EXPECT_EQ(missing_png.out.substr(missing_png.out.find("File")), "File \"missing.png\" not found.\n");

    const run_result missing = dir.run({"missing", "-1"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "entrosplit: cannot read \"missing\" as an image\n");

    write_file(dir.path("notes.txt"), "not an image at all\n");
    const run_result text = dir.run({"notes.txt", "3"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");

    // A PNG cut short: the library's complaints, framed, then the driver's line.
    save(FIF_PNG, make_random(64, 64, 3).get(), dir.path("whole.png"));
    const std::string bytes = read_file(dir.path("whole.png"));
    write_file(dir.path("cut.png"), bytes.substr(0, bytes.size() / 2));
    const run_result cut = dir.run({"cut.png", "3"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out.rfind("\n*** PNG Format\n", 0), 0u) << cut.out;
    EXPECT_NE(cut.out.find(" ***\nFile \"cut.png\" not found.\n"), std::string::npos) << cut.out;
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"cut.png", "notes.txt", "whole.png"}));
}

TEST(EndToEnd, TiffInputsRunQuietlyAndDamagedOnesStillComplain) {
    scratch_directory dir;
    save(FIF_TIFF, half_and_half().get(), dir.path("page.tif"));
    const run_result run = dir.run({"page.tif", "3"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(output_picture(dir), halves_split);

    // Strip offsets pointing far past the end of the file.
    std::string bytes = read_file(dir.path("page.tif"));
    write_file(dir.path("cut.tif"), bytes.substr(0, 60) + std::string(bytes.size() - 60, '\xff'));
    const run_result damaged = dir.run({"cut.tif", "3"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err, "");
    EXPECT_EQ(damaged.err.find("unknown tag"), std::string::npos) << damaged.err;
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

// The output gets the mode any file made under the same umask gets,
// though it is made by mkstemp, which makes files for their owner only.
TEST(EndToEnd, TheOutputHasTheModeOfAnyNewFile) {
    scratch_directory dir;
    save(FIF_PNG, half_and_half().get(), dir.path("page.png"));
    for (const char* mask : {"022", "027", "077", "002", "000"}) {
        std::filesystem::remove(dir.path("filtered.tif"));
        std::filesystem::remove(dir.path("made-here"));
        const run_result run =
            dir.run({"page.png", "3"}, std::string("umask ") + mask + " && touch made-here &&");
        ASSERT_EQ(run.status, 0) << mask << run.err;
        EXPECT_EQ(std::filesystem::status(dir.path("filtered.tif")).permissions(),
                  std::filesystem::status(dir.path("made-here")).permissions())
            << mask;
    }
}

}  // namespace
