// The single-image save: every 1-bit format written with the same pixels
// (PBM's inverted bits put back), its metadata where the format holds it,
// and a descriptor it cannot write to failing the save.
#include "output/save_output.h"
#include "run_binary.h"
#include "test_bitmaps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <string>

namespace {

// A 1-bit bitmap, black and white, that no flip or inversion leaves alone.
bitmap_handle corner_page() {
    bitmap_handle page(FreeImage_Allocate(5, 3, 1));
    RGBQUAD* palette = FreeImage_GetPalette(page.get());
    palette[0] = {0, 0, 0, 0};
    palette[1] = {255, 255, 255, 0};
    for (unsigned y = 0; y < 3; ++y) {
        for (unsigned x = 0; x < 5; ++x) {
            BYTE index = x + y < 2 ? 0 : 1;
            FreeImage_SetPixelIndex(page.get(), x, y, &index);
        }
    }
    return page;
}

// The picture of a saved file, as black and white whatever its palette.
std::string saved_picture(const std::filesystem::path& path) {
    // FreeImage's TIFF reader asks libtiff for EXIF tags a plain TIFF
    // lacks, and libtiff's default handler would print each.
    const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
    const bitmap_handle image(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0));
    TIFFSetErrorHandler(errors);
    if (!image) {
        return "(unreadable)";
    }
    const bitmap_handle gray(FreeImage_ConvertToGreyscale(image.get()));
    std::string text;
    for (unsigned y = 0; y < FreeImage_GetHeight(gray.get()); ++y) {
        for (unsigned x = 0; x < FreeImage_GetWidth(gray.get()); ++x) {
            text += FreeImage_GetScanLine(gray.get(), static_cast<int>(y))[x] < 128 ? '#' : '.';
        }
        text += '/';
    }
    return text;
}

TEST(SaveOutput, EveryFormatHoldsTheSamePixels) {
    const scratch_directory dir;
    const bitmap_handle page = corner_page();
    const std::string expected = picture(page.get());
    page_metadata metadata;
    metadata.texts.push_back({TIFFTAG_SOFTWARE, "scanner"});
    for (const FREE_IMAGE_FORMAT format : {FIF_TIFF, FIF_PNG, FIF_BMP, FIF_PBM, FIF_PBMRAW}) {
        const std::filesystem::path path = dir.path("out" + std::to_string(format));
        const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(descriptor, 0);
        EXPECT_TRUE(save_output(format, page.get(), descriptor, 0, metadata)) << format;
        close(descriptor);
        EXPECT_EQ(saved_picture(path), expected) << format;
        EXPECT_EQ(picture(page.get()), expected) << format;  // put back as it was
    }
    // The TIFF keeps the text tags FreeImage's writer would leave out.
    TIFF* tiff = TIFFOpen(dir.path("out" + std::to_string(FIF_TIFF)).c_str(), "r");
    ASSERT_TRUE(tiff);
    const char* software = nullptr;
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SOFTWARE, &software) && std::string(software) == "scanner");
    TIFFClose(tiff);
}

TEST(SaveOutput, ADescriptorItCannotWriteFailsTheSave) {
    const scratch_directory dir;
    const bitmap_handle page = corner_page();
    EXPECT_FALSE(save_output(FIF_TIFF, page.get(), -1, 0, {}));
    write_file(dir.path("read-only"), "");
    const int descriptor = open(dir.path("read-only").c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    EXPECT_FALSE(save_output(FIF_PNG, page.get(), descriptor, 0, {}));
    EXPECT_NE(errno, 0);
    close(descriptor);
    const int full = open("/dev/full", O_RDWR);
    ASSERT_GE(full, 0);
    EXPECT_FALSE(save_output(FIF_TIFF, page.get(), full, 0, {}));
    EXPECT_NE(errno, 0);
    close(full);
}

}  // namespace
