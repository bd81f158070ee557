// The pages of an input, found in one pass: each TIFF directory read as
// the file's first, and each GIF frame alone, against FreeImage's own
// multi-page reading of the same file.
#include "input/input_pages.h"
#include "input/load_image.h"
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string fixture(const char* name) {
    return read_file(std::string(ENTROSPLIT_SOURCE_DIR "/tests/cli/fixtures/") + name);
}

// Overwrites four bytes already in the string, lowest byte first, and never grows it, so at + 4
// must not pass its size. 1000 (0x3E8) is stored as E8 03 00 00.
void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        bytes[at + static_cast<size_t>(k)] = static_cast<char>(value >> (8 * k));
    }
}

TEST(InputPages, EveryPageDecodesAsFreeImageDecodesIt) {
    // libtiff's false alarms about FreeImage's EXIF questions, for every page.
    TIFFSetErrorHandler(nullptr);
    for (const char* name : {"three-pages.tif", "mixed-pages.tif", "damaged-middle-page.tif"}) {
        scratch_directory dir;
        write_file(dir.path(name), fixture(name));
        const std::string path = dir.path(name).string();
        // Opened as an existing file (create_new FALSE) and read only, so closing it below writes
        // nothing back.
        FIMULTIBITMAP* reference = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), FALSE, TRUE, FALSE, 0);
        ASSERT_TRUE(reference) << name;

        input_source source;
        ASSERT_EQ(open_input(path.c_str(), source), open_result::opened);
        input_pages pages;
        ASSERT_TRUE(open_input_pages(source, FIF_TIFF, 0, pages)) << name;
        // Asserted, not just expected: k indexes both readers in the loop, so their counts must
        // agree first.
        ASSERT_EQ(pages.count, FreeImage_GetPageCount(reference)) << name;
        for (int k = 0; k < pages.count; ++k) {
            page_bitmap page = read_page(pages, k, 0);
            FIBITMAP* expected = FreeImage_LockPage(reference, k);
            ASSERT_TRUE(page.bitmap && expected) << name << " page " << k;
            EXPECT_EQ(FreeImage_GetBPP(page.bitmap), FreeImage_GetBPP(expected)) << name << " page " << k;
            EXPECT_EQ(bits_of(page.bitmap), bits_of(expected)) << name << " page " << k;
            // FALSE says the page was not changed. Both copies of a page are given back before the
            // next one is read.
            FreeImage_UnlockPage(reference, expected, FALSE);
            release_page(pages, page);
        }
        FreeImage_CloseMultiBitmap(reference, 0);
        // The file reads as itself again.
        const bitmap_handle first(load_image(source, FIF_TIFF, 0));
        ASSERT_TRUE(first) << name;
    }
}

// A GIF held in memory: each frame read alone, as the only one of a file
// made of the header and that frame, decodes as FreeImage's multi-page API
// decodes it, palette and transparency included.
TEST(InputPages, EveryGifFrameDecodesAsFreeImageDecodesIt) {
    scratch_directory dir;
    const std::string path = dir.path("frames.gif").string();
    FIMULTIBITMAP* made = FreeImage_OpenMultiBitmap(FIF_GIF, path.c_str(), TRUE, FALSE, TRUE, 0);
    ASSERT_TRUE(made);
    for (uint32_t k = 0; k < 5; ++k) {
        // Each frame has its own size, 7 x 20, 12 x 17, 17 x 14, 22 x 11 and 27 x 8, so a frame
        // read in place of another shows in its width.
        const bitmap_handle frame = make_random(7 + 5 * static_cast<int>(k), 20 - 3 * static_cast<int>(k), k);
        // One frame in the middle has a transparent index, so one leaking into a neighbour, or
        // lost here, fails the comparison below.
        if (k == 2) {
            FreeImage_SetTransparentIndex(frame.get(), 9);
        }
        FreeImage_AppendPage(made, frame.get());
    }
    // Closing is what writes the GIF out, so it must come before the file is opened again or read
    // into memory.
    FreeImage_CloseMultiBitmap(made, 0);
    FIMULTIBITMAP* reference = FreeImage_OpenMultiBitmap(FIF_GIF, path.c_str(), FALSE, TRUE, FALSE, 0);
    ASSERT_TRUE(reference);

    const std::string bytes = read_file(path);
    input_source source;
    open_memory("frames.gif", std::vector<BYTE>(bytes.begin(), bytes.end()), source);
    input_pages pages;
    ASSERT_TRUE(open_input_pages(source, FIF_GIF, 0, pages));
    ASSERT_EQ(pages.count, 5);
    EXPECT_TRUE(pages.frames_alone);
    for (int k = 0; k < pages.count; ++k) {
        page_bitmap page = read_page(pages, k, 0);
        FIBITMAP* expected = FreeImage_LockPage(reference, k);
        ASSERT_TRUE(page.bitmap && expected) << "frame " << k;
        EXPECT_EQ(FreeImage_GetWidth(page.bitmap), FreeImage_GetWidth(expected)) << "frame " << k;
        EXPECT_EQ(bits_of(page.bitmap), bits_of(expected)) << "frame " << k;
        // Compares 256 entries on both sides, which needs 8-bit pages: a palette of fewer bits
        // would be read past its end.
        EXPECT_EQ(std::memcmp(FreeImage_GetPalette(page.bitmap), FreeImage_GetPalette(expected),
                              256 * sizeof(RGBQUAD)),
                  0)
            << "frame " << k;
        EXPECT_EQ(FreeImage_GetTransparentIndex(page.bitmap), FreeImage_GetTransparentIndex(expected))
            << "frame " << k;
        FreeImage_UnlockPage(reference, expected, FALSE);
        release_page(pages, page);
    }
    FreeImage_CloseMultiBitmap(reference, 0);
    // The input reads as itself again.
    EXPECT_EQ(source.view.length, 0u);
    const bitmap_handle first(load_image(source, FIF_GIF, 0));
    ASSERT_TRUE(first);
    // 7 is the width of frame 0, so the plain load starts at the file's first frame and not at the
    // last one read.
    EXPECT_EQ(FreeImage_GetWidth(first.get()), 7u);
}

}  // namespace

namespace {

// Appends, low byte first, where put32 overwrites in place.
void put16(std::string& bytes, uint16_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

// Grows the string by four zero bytes, then has put32 fill them.
void append32(std::string& bytes, uint32_t value) {
    bytes += std::string(4, '\0');
    put32(bytes, bytes.size() - 4, value);
}

// count pages of 8 x 8 gray levels, every page's directory pointing at the
// same strip.
std::string many_pages_tiff(int count) {
    // The last four bytes are the offset of the first directory, left zero until the loop fills it
    // in.
    std::string bytes("II*\0\0\0\0\0", 8);
    const auto strip = static_cast<uint32_t>(bytes.size());
    for (int k = 0; k < 64; ++k) {
        bytes += static_cast<char>(k * 4);
    }
    // Where the offset of the next directory has to be written: byte 4 of the header at first,
    // then the tail of the directory before. A directory takes 2 + 9 * 12 + 4 = 114 bytes, so they
    // start at 72, 186, 300 and so on.
    size_t link = 4;
    for (int page = 0; page < count; ++page) {
        put32(bytes, link, static_cast<uint32_t>(bytes.size()));
        // Tag, field type (3 is a 16-bit SHORT, 4 a 32-bit LONG) and value, in ascending order of
        // tag as TIFF requires: 8 x 8 pixels of 8 bits, uncompressed, in one strip of 64 bytes.
        const uint32_t entries[][3] = {{256, 3, 8},     {257, 3, 8}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                       {273, 4, strip}, {277, 3, 1}, {278, 3, 8}, {279, 4, 64}};
        put16(bytes, static_cast<uint16_t>(std::size(entries)));
        for (const auto& [tag, kind, value] : entries) {
            put16(bytes, static_cast<uint16_t>(tag));
            put16(bytes, static_cast<uint16_t>(kind));
            append32(bytes, 1);
            // A SHORT sits in the first two bytes of the value field, and in little-endian order a
            // 32-bit write puts it there: 8 becomes 08 00 00 00.
            append32(bytes, value);
        }
        link = bytes.size();
        // Zero ends the chain; the next round overwrites it, so only the last directory keeps it.
        append32(bytes, 0);
    }
    return bytes;
}

// Many pages, each read once: every one reaches the output.
TEST(InputPages, ThousandsOfPagesAllReachTheOutput) {
    scratch_directory dir;
    write_file(dir.path("book.tif"), many_pages_tiff(3000));
    const run_result run = dir.run({"--all-pages", "-j", "1", "-o", "book-bw.tif", "book.tif", "3"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The file just written goes back in as input, and the page count is taken from the message
    // about it, so a page dropped on the way would change the number.
    const run_result count = dir.run({"-g", "-o", "-", "book-bw.tif", "3"}, "");
    EXPECT_NE(count.err.find("book-bw.tif has 3000 pages"), std::string::npos) << count.err;
}

}  // namespace
