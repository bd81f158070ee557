// The options that fit entrosplit into document pipelines, run end to end:
// named outputs in every format, standard input and output, every page of a
// multi-page scan, conversion to gray and a set resolution.
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <entrosplit/freeimage.h>

#include <string>
#include <vector>

using namespace entrosplit;

namespace {

// Any decoded image as 8-bit gray levels, scan line after scan line: the
// pixels, whatever the format stored them as.
std::string gray_pixels(const std::filesystem::path& path) {
    const bitmap_handle image(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0));
    if (!image) {
        return "(unreadable " + path.string() + ")";
    }
    const bitmap_handle gray(FreeImage_ConvertToGreyscale(image.get()));
    std::string pixels;
    for (unsigned i = 0; i < FreeImage_GetHeight(gray.get()); ++i) {
        pixels.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(gray.get(), static_cast<int>(i))),
                      FreeImage_GetWidth(gray.get()));
        pixels += '/';
    }
    return pixels;
}

// The same gray levels from the bitmap's 1-bit picture.
std::string gray_pixels(FIBITMAP* bitmap) {
    std::string pixels = picture(bitmap);
    for (char& pixel : pixels) {
        pixel = pixel == '#' ? '\0' : pixel == '.' ? '\xff' : pixel;
    }
    return pixels;
}

TEST(Workflow, EveryOutputFormatHoldsTheSamePixels) {
    scratch_directory dir;
    save(FIF_PNG, make_random(37, 23, 3).get(), dir.path("page.png"));
    ASSERT_EQ(dir.run({"page.png", "3"}).status, 0);
    const std::string expected = gray_pixels(dir.path("filtered.tif"));
    for (const std::string name : {"x.png", "x.bmp", "x.pbm", "x.tif", "x.gif", "sub dir/x.tiff"}) {
        std::filesystem::create_directories(dir.path("sub dir"));
        const run_result run = dir.run({"-o", name, "page.png", "3"});
        EXPECT_EQ(run.status, 0) << name << run.err;
        EXPECT_EQ(run.out + run.err, "") << name;
        EXPECT_EQ(gray_pixels(dir.path(name)), expected) << name;
    }
    // The long form, with its value attached.
    ASSERT_EQ(dir.run({"--output=y.tif", "page.png", "3"}).status, 0);
    EXPECT_EQ(read_file(dir.path("y.tif")), read_file(dir.path("filtered.tif")));
    EXPECT_EQ(read_file(dir.path("x.tif")), read_file(dir.path("filtered.tif")));
}

TEST(Workflow, StandardInputAndOutput) {
    scratch_directory dir;
    save(FIF_PNG, make_random(29, 17, 4).get(), dir.path("page.png"));
    ASSERT_EQ(dir.run({"page.png", "3"}).status, 0);
    const std::string expected = read_file(dir.path("filtered.tif"));
    std::filesystem::remove(dir.path("filtered.tif"));

    const run_result piped = dir.run({"-o", "-", "-", "3"}, "cat page.png |");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, expected);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"page.png"});

    // A failed run writes nothing at all to standard output; its messages go
    // to standard error.
    write_file(dir.path("cut.png"), read_file(dir.path("page.png")).substr(0, 60));
    const run_result failed = dir.run({"-o", "-", "-", "3"}, "cat cut.png |");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.ends_with("File \"-\" not found.\n")) << failed.err;
    const run_result refused = dir.run({"-o", "-", "page.png", "-1"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"cut.png", "page.png"}));

    // A file named "-" is ./-.
    std::filesystem::copy_file(dir.path("page.png"), dir.path("-"));
    ASSERT_EQ(dir.run({"./-", "3"}).status, 0);
    EXPECT_EQ(read_file(dir.path("filtered.tif")), expected);
}

TEST(Workflow, FailedRunsLeaveEveryDestinationAlone) {
    scratch_directory dir;
    save(FIF_PNG, half_and_half().get(), dir.path("page.png"));
    const run_result nowhere = dir.run({"-o", "no such folder/x.png", "page.png", "3"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.err, "entrosplit: cannot write no such folder/x.png: No such file or directory\n");
    // A format FreeImage cannot write at 1 bit is refused before any reading.
    const run_result jpeg = dir.run({"-o", "x.jpg", "missing", "3"});
    EXPECT_EQ(jpeg.status, 2);
    EXPECT_EQ(jpeg.err, "entrosplit: cannot write x.jpg: no 1-bit image format for its name\n");
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"page.png"}));
}

// Three pages of different sizes and contents, the second a palettised
// colour page: each thresholded on its own.
TEST(Workflow, EveryPageOfAMultiPageScan) {
    scratch_directory dir;
    std::vector<bitmap_handle> pages;
    pages.push_back(make_random(40, 30, 7));
    pages.push_back(make_random(47, 31, 8));
    pages.push_back(make_random(23, 52, 9));
    FIMULTIBITMAP* file =
        FreeImage_OpenMultiBitmap(FIF_TIFF, dir.path("book.tif").c_str(), TRUE, FALSE, TRUE, 0);
    ASSERT_TRUE(file);
    for (const bitmap_handle& page : pages) {
        FreeImage_AppendPage(file, page.get());
    }
    ASSERT_TRUE(FreeImage_CloseMultiBitmap(file, 0));

    const run_result run = dir.run({"-v", "--all-pages", "-o", "out.tif", "book.tif", "3"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    FIMULTIBITMAP* output =
        FreeImage_OpenMultiBitmap(FIF_TIFF, dir.path("out.tif").c_str(), FALSE, TRUE, TRUE, 0);
    ASSERT_TRUE(output);
    ASSERT_EQ(FreeImage_GetPageCount(output), 3);
    std::string verbose;
    for (int k = 0; k < 3; ++k) {
        threshold_pair chosen;
        const bitmap_handle expected(
            threshold_entropy_2d(pages[static_cast<size_t>(k)].get(), 3, 1, &chosen));
        FIBITMAP* page = FreeImage_LockPage(output, k);
        ASSERT_TRUE(page);
        EXPECT_EQ(gray_pixels(page), gray_pixels(expected.get())) << "page " << k + 1;
        FreeImage_UnlockPage(output, page, FALSE);
        verbose += "entrosplit: book.tif page " + std::to_string(k + 1) + ": gray threshold " +
                   std::to_string(chosen.gray_threshold) + ", mean threshold " +
                   std::to_string(chosen.mean_threshold);
    }
    FreeImage_CloseMultiBitmap(output, 0);
    std::string said;
    for (size_t at = 0, end = 0; (end = run.err.find(", black", at)) != std::string::npos;
         at = run.err.find('\n', end) + 1) {
        said += run.err.substr(at, end - at);
    }
    EXPECT_EQ(said, verbose);

    // Without --all-pages: the first page, and a line saying so.
    const run_result first = dir.run({"book.tif", "3"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(
        first.err,
        "entrosplit: book.tif has 3 pages; only the first was thresholded (--all-pages for every page)\n");
    const bitmap_handle expected(threshold_entropy_2d(pages[0].get(), 3));
    EXPECT_EQ(gray_pixels(dir.path("filtered.tif")), gray_pixels(expected.get()));

    // A page that is not an 8-bit bitmap fails the whole run, and says which.
    file = FreeImage_OpenMultiBitmap(FIF_TIFF, dir.path("mixed.tif").c_str(), TRUE, FALSE, TRUE, 0);
    FreeImage_AppendPage(file, pages[0].get());
    const bitmap_handle colour(FreeImage_ConvertTo24Bits(pages[1].get()));
    FreeImage_AppendPage(file, colour.get());
    ASSERT_TRUE(FreeImage_CloseMultiBitmap(file, 0));
    const run_result mixed = dir.run({"--all-pages", "-o", "mixed-out.tif", "mixed.tif", "3"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out, "Unsupported color mode.\n");
    EXPECT_EQ(mixed.err,
              "entrosplit: mixed.tif page 2 is not an 8-bit bitmap\n"
              "entrosplit: mixed.tif page 2 is 24-bit colour; -g (--to-gray) converts it to 8-bit gray\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("mixed-out.tif")));
}

// Copies of one gray page in other colour modes: with --to-gray, each gives
// exactly the gray page's result.
TEST(Workflow, ToGrayGivesTheGrayPagesResult) {
    scratch_directory dir;
    const int width = 31, height = 19;
    const std::vector<uint8_t> levels = random_bytes(static_cast<size_t>(width * height), 21);
    const bitmap_handle gray = make_gray(width, height, levels);
    save(FIF_PNG, gray.get(), dir.path("gray.png"));
    ASSERT_EQ(dir.run({"-o", "gray.tif", "gray.png", "3"}).status, 0);
    const std::string expected = read_file(dir.path("gray.tif"));

    const bitmap_handle rgb(FreeImage_ConvertTo24Bits(gray.get()));
    save(FIF_PNG, rgb.get(), dir.path("rgb.png"));
    const bitmap_handle rgba(FreeImage_ConvertTo32Bits(gray.get()));  // opaque alpha
    save(FIF_PNG, rgba.get(), dir.path("rgba.png"));

    const bitmap_handle words(FreeImage_AllocateT(FIT_UINT16, width, height, 16));
    // Palette indices k hold gray level 255 - k: min-is-white.
    const bitmap_handle inverted(FreeImage_Allocate(width, height, 8));
    // Palette indices in a shuffled order, each entry gray.
    const bitmap_handle shuffled(FreeImage_Allocate(width, height, 8));
    RGBQUAD* inverted_palette = FreeImage_GetPalette(inverted.get());
    RGBQUAD* shuffled_palette = FreeImage_GetPalette(shuffled.get());
    for (int k = 0; k < 256; ++k) {
        inverted_palette[k].rgbRed = inverted_palette[k].rgbGreen = inverted_palette[k].rgbBlue =
            static_cast<BYTE>(255 - k);
        const auto level = static_cast<BYTE>((k * 7) % 256);  // 7 is odd: a permutation
        shuffled_palette[k].rgbRed = shuffled_palette[k].rgbGreen = shuffled_palette[k].rgbBlue = level;
    }
    uint8_t index_of_level[256];
    for (int k = 0; k < 256; ++k) {
        index_of_level[(k * 7) % 256] = static_cast<uint8_t>(k);
    }
    for (int i = 0; i < height; ++i) {
        const BYTE* line = FreeImage_GetScanLine(gray.get(), i);
        auto* word_line = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(words.get(), i));
        BYTE* inverted_line = FreeImage_GetScanLine(inverted.get(), i);
        BYTE* shuffled_line = FreeImage_GetScanLine(shuffled.get(), i);
        for (int j = 0; j < width; ++j) {
            word_line[j] = static_cast<uint16_t>(line[j] * 257);
            inverted_line[j] = static_cast<BYTE>(255 - line[j]);
            shuffled_line[j] = index_of_level[line[j]];
        }
    }
    save(FIF_PNG, words.get(), dir.path("words.png"));
    save(FIF_TIFF, inverted.get(), dir.path("inverted.tif"));
    save(FIF_PNG, shuffled.get(), dir.path("shuffled.png"));

    for (const std::string name :
         {"rgb.png", "rgba.png", "words.png", "inverted.tif", "shuffled.png", "gray.png"}) {
        // Without the option, none but the gray page is thresholded as gray.
        const run_result run = dir.run({"-g", "-o", "out.tif", name, "3"});
        EXPECT_EQ(run.status, 0) << name << run.out << run.err;
        EXPECT_EQ(read_file(dir.path("out.tif")), expected) << name;
    }
    EXPECT_EQ(dir.run({"rgb.png", "3"}).out, "Unsupported color mode.\n");
}

TEST(Workflow, ResolutionSetOnTheOutput) {
    scratch_directory dir;
    const bitmap_handle page = half_and_half();
    save(FIF_PNG, page.get(), dir.path("page.png"));
    for (const std::string name : {"x.tif", "x.png"}) {
        ASSERT_EQ(dir.run({"--dpi", "300", "-o", name, "page.png", "3"}).status, 0);
        const bitmap_handle output(
            FreeImage_Load(FreeImage_GetFileType(dir.path(name).c_str(), 0), dir.path(name).c_str(), 0));
        ASSERT_TRUE(output);
        // 300 dots per inch, as near as whole dots per metre come.
        EXPECT_NEAR(FreeImage_GetDotsPerMeterX(output.get()) * 0.0254, 300.0, 0.01) << name;
        EXPECT_NEAR(FreeImage_GetDotsPerMeterY(output.get()) * 0.0254, 300.0, 0.01) << name;
    }
    for (const char* bad : {"0", "100001", "3x", "-5", ""}) {
        const run_result run = dir.run({"--dpi", bad, "page.png", "3"});
        EXPECT_EQ(run.status, 2) << bad;
    }
}

}  // namespace

namespace {

// Floating-point colour, as HDR, PFM and EXR hold it: tone-mapped to gray,
// the dark half black and the bright half white.
TEST(Workflow, ToGrayTakesFloatingPointColour) {
    scratch_directory dir;
    const bitmap_handle page(FreeImage_AllocateT(FIT_RGBF, 64, 48));
    ASSERT_TRUE(page);
    for (unsigned row = 0; row < 48; ++row) {
        auto* pixels = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(page.get(), static_cast<int>(row)));
        for (unsigned column = 0; column < 64; ++column) {
            const float level = column < 32 ? 0.02f : 2.5f;
            pixels[column] = {level, level, level};
        }
    }
    for (const auto& [format, name] :
         {std::pair{FIF_HDR, "page.hdr"}, {FIF_PFM, "page.pfm"}, {FIF_EXR, "page.exr"}}) {
        ASSERT_TRUE(FreeImage_Save(format, page.get(), dir.path(name).c_str(), 0)) << name;
        const run_result run = dir.run({"-g", "-o", "out.png", name, "3"});
        EXPECT_EQ(run.status, 0) << name << run.out << run.err;
        const bitmap_handle output(FreeImage_Load(FIF_PNG, dir.path("out.png").c_str(), 0));
        ASSERT_TRUE(output) << name;
        // Away from the window's reach across the edge.
        for (int row = 2; row < 46; ++row) {
            EXPECT_FALSE(is_white(output.get(), row, 10)) << name << " row " << row;
            EXPECT_TRUE(is_white(output.get(), row, 50)) << name << " row " << row;
        }
        // Without -g it is not a bitmap the engine reads.
        EXPECT_EQ(dir.run({name, "3"}).out, "Unsupported color mode.\n") << name;
    }
}

}  // namespace
