// The multi-page TIFF writer: every page in order with its own size,
// resolution, number and metadata, the picture's top row first, and a
// writer that cannot start saying so.
#include "output/tiff_pages.h"
#include "run_binary.h"
#include "test_bitmaps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A 1-bit page whose first scan line (the picture's bottom row) alone is
// black, at dots_per_metre.
bitmap_handle bottom_row_page(unsigned width, unsigned height, unsigned dots_per_metre) {
    // FreeImage clears the pixels it allocates, so every pixel starts at index 0, which the
    // palette below makes black.
    bitmap_handle page(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 1));
    RGBQUAD* palette = FreeImage_GetPalette(page.get());
    palette[0] = {0, 0, 0, 0};
    palette[1] = {255, 255, 255, 0};
    for (unsigned y = 1; y < height; ++y) {
        std::fill_n(FreeImage_GetScanLine(page.get(), static_cast<int>(y)), FreeImage_GetPitch(page.get()),
                    0xff);
    }
    FreeImage_SetDotsPerMeterX(page.get(), dots_per_metre);
    FreeImage_SetDotsPerMeterY(page.get(), dots_per_metre);
    return page;
}

TEST(TiffPages, EveryPageInOrderTopRowFirst) {
    const scratch_directory dir;
    const std::filesystem::path path = dir.path("book.tif");
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0);
    tiff_pages* pages = start_tiff_pages(descriptor);
    ASSERT_TRUE(pages);
    // Neither width is a multiple of 8, so rows end inside a byte, and no size is shared, so a
    // value carried over from the first page to the second would show.
    const unsigned widths[] = {9, 20};
    const unsigned heights[] = {4, 7};
    const unsigned dots_per_metre[] = {11811, 3937};  // 300 and 100 dpi
    for (int k = 0; k < 2; ++k) {
        const bitmap_handle page = bottom_row_page(widths[k], heights[k], dots_per_metre[k]);
        // Made anew for each page, or the second would carry both page names.
        page_metadata metadata;
        metadata.texts.push_back({TIFFTAG_PAGENAME, "page " + std::to_string(k + 1)});
        EXPECT_TRUE(add_tiff_page(pages, page.get(), k, 2, metadata)) << k;
    }
    // Must come before the close, as the writer still works through this descriptor, which stays
    // the test's to close.
    EXPECT_TRUE(finish_tiff_pages(pages));
    close(descriptor);

    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_TRUE(tiff);
    ASSERT_EQ(TIFFNumberOfDirectories(tiff), 2);
    for (uint16_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(TIFFSetDirectory(tiff, k));
        // TIFFGetField takes untyped pointers, so each variable must have exactly the width
        // libtiff stores for its tag: 32 bits for the sizes, 16 for compression and page numbers,
        // a float for the resolution.
        uint32_t width = 0, height = 0;
        uint16_t compression = 0, page = 0, page_count = 0;
        float x_resolution = 0;
        const char* name = nullptr;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &page, &page_count);
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x_resolution);
        TIFFGetField(tiff, TIFFTAG_PAGENAME, &name);
        EXPECT_EQ(width, widths[k]);
        EXPECT_EQ(height, heights[k]);
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(page, k);
        EXPECT_EQ(page_count, 2);
        // The resolution has to be rounded to whole dpi: 11811 dots per metre is 299.9994 dpi and
        // 3937 is 99.9998, both further off than the four units in the last place this check
        // allows.
        EXPECT_FLOAT_EQ(x_resolution, k == 0 ? 300.0f : 100.0f);
        EXPECT_STREQ(name, ("page " + std::to_string(k + 1)).c_str());
        // MINISBLACK: a black pixel's bit is clear; the bottom row comes last.
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
        for (uint32_t y = 0; y < height; ++y) {
            ASSERT_EQ(TIFFReadScanline(tiff, row.data(), y, 0), 1);
            // The top bit of the first byte is the leftmost pixel, enough to judge a row of one
            // colour. On the first page, 4 rows high, rows 0 to 2 give 0x80 and row 3 gives 0.
            EXPECT_EQ(row[0] & 0x80, y + 1 == height ? 0 : 0x80) << "page " << k << " row " << y;
        }
    }
    TIFFClose(tiff);
}

// A file that cannot be opened gives an empty string, not an error.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A page encoded in one process and added in another gives the file that
// adding its bitmap gives, byte for byte.
TEST(TiffPages, AnEncodedPageIsWrittenAsItsBitmapWouldBe) {
    const scratch_directory dir;
    // 37 pixels fill four bytes and five bits of a fifth, in a pitch of 8. The loop below also
    // writes the spare bits and the padding, so both ways of adding the page must treat them
    // alike.
    bitmap_handle speckled(FreeImage_Allocate(37, 23, 1));
    for (int y = 0; y < 23; ++y) {
        BYTE* line = FreeImage_GetScanLine(speckled.get(), y);
        for (unsigned x = 0; x < FreeImage_GetPitch(speckled.get()); ++x) {
            // Only the low byte is kept: x = 1, y = 0 gives 37 ^ 0x5a = 0x7f, and x = 7, y = 22
            // gives 2481 ^ 0x5a, cut to 0xeb.
            line[x] = static_cast<BYTE>((x * 37 + static_cast<unsigned>(y) * 101) ^ 0x5a);
        }
    }
    FreeImage_SetDotsPerMeterX(speckled.get(), 11811);
    FreeImage_SetDotsPerMeterY(speckled.get(), 3937);
    const bitmap_handle plain = bottom_row_page(9, 4, 0);
    FIBITMAP* book[] = {speckled.get(), plain.get()};
    page_metadata metadata;
    metadata.orientation = 6;
    metadata.texts.push_back({TIFFTAG_ARTIST, "someone"});
    metadata.xmp = "<x:xmpmeta/>";
    for (const bool encoded : {false, true}) {
        const int descriptor =
            open(dir.path(encoded ? "encoded.tif" : "added.tif").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(descriptor, 0);
        tiff_pages* pages = start_tiff_pages(descriptor);
        ASSERT_TRUE(pages);
        for (int k = 0; k < 2; ++k) {
            encoded_tiff_page page;
            if (encoded) {
                // Encoding takes the bitmap alone; the page's number, the count and the metadata
                // come in only when it is added. A failure ends the test, as there would be no
                // page to add.
                ASSERT_TRUE(encode_tiff_page(book[k], page));
                EXPECT_TRUE(add_encoded_tiff_page(pages, page, k, 2, metadata));
            } else {
                EXPECT_TRUE(add_tiff_page(pages, book[k], k, 2, metadata));
            }
        }
        EXPECT_TRUE(finish_tiff_pages(pages));
        close(descriptor);
    }
    const std::string added = file_bytes(dir.path("added.tif"));
    // Keeps two empty or unreadable files from passing as equal.
    EXPECT_GT(added.size(), 200u);
    EXPECT_EQ(file_bytes(dir.path("encoded.tif")), added);
}

TEST(TiffPages, AWriterThatCannotStartSaysSo) {
    EXPECT_EQ(start_tiff_pages(-1), nullptr);
    // The header is written at once.
    const int full = open("/dev/full", O_RDWR);
    // The device opens normally and fails each write for lack of space, so the null below comes
    // from writing the header and not from a bad descriptor.
    ASSERT_GE(full, 0);
    EXPECT_EQ(start_tiff_pages(full), nullptr);
    close(full);
}

}  // namespace
