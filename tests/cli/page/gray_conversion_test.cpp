// Gray conversion: what each kind of image becomes, and what its pixels
// say it is.
#include "page/gray_conversion.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The one pixel of a 1 x 1 8-bit result.
int only_pixel(const bitmap_handle& gray) {
    return gray && FreeImage_GetBPP(gray.get()) == 8 ? FreeImage_GetScanLine(gray.get(), 0)[0] : -1;
}

TEST(GrayConversion, EachKindOfImageBecomesItsGray) {
    bool out_of_memory = true;
    // 16-bit gray by its high byte.
    const bitmap_handle wide(FreeImage_AllocateT(FIT_UINT16, 1, 1));
    reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(wide.get(), 0))[0] = 0xab12;
    EXPECT_EQ(only_pixel(to_gray(wide.get(), out_of_memory)), 0xab);
    EXPECT_FALSE(out_of_memory);
    // Pure green to its luminance; transparency composited on white.
    const bitmap_handle green(FreeImage_Allocate(1, 1, 24));
    BYTE* bgr = FreeImage_GetScanLine(green.get(), 0);
    bgr[FI_RGBA_RED] = 0, bgr[FI_RGBA_GREEN] = 255, bgr[FI_RGBA_BLUE] = 0;
    const int green_gray = only_pixel(to_gray(green.get(), out_of_memory));
    EXPECT_GT(green_gray, 128);
    EXPECT_LT(green_gray, 255);
    const bitmap_handle clear(FreeImage_Allocate(1, 1, 32));
    std::memset(FreeImage_GetScanLine(clear.get(), 0), 0, 4);  // black, fully transparent
    EXPECT_EQ(only_pixel(to_gray(clear.get(), out_of_memory)), 255);
    // A palette through its entries, whatever the indices.
    const bitmap_handle indexed(FreeImage_Allocate(1, 1, 8));
    RGBQUAD* palette = FreeImage_GetPalette(indexed.get());
    std::memset(palette, 0, 256 * sizeof(RGBQUAD));
    palette[7] = {200, 200, 200, 0};
    FreeImage_GetScanLine(indexed.get(), 0)[0] = 7;
    EXPECT_EQ(only_pixel(to_gray(indexed.get(), out_of_memory)), 200);
}

TEST(GrayConversion, ADecodedImageIsTheKindItsTypeSays) {
    const bitmap_handle wide(FreeImage_AllocateT(FIT_RGB16, 1, 1));
    EXPECT_STREQ(colour_kind(wide.get()), "48-bit colour");
}

// Gray with alpha comes decoded as colour with alpha: its pixels tell it.
TEST(GrayConversion, GrayWithAlphaByItsPixels) {
    const bitmap_handle narrow(FreeImage_Allocate(2, 1, 32));
    BYTE* bgra = FreeImage_GetScanLine(narrow.get(), 0);
    std::memset(bgra, 90, 8);
    EXPECT_STREQ(colour_kind(narrow.get()), "8-bit gray with alpha");
    bgra[4 + FI_RGBA_GREEN] = 91;
    EXPECT_STREQ(colour_kind(narrow.get()), "32-bit colour");
    const bitmap_handle wide(FreeImage_AllocateT(FIT_RGBA16, 1, 2));
    auto* last = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(wide.get(), 1));
    *last = {7, 7, 7, 0};
    EXPECT_STREQ(colour_kind(wide.get()), "16-bit gray with alpha");
    last->blue = 8;
    EXPECT_STREQ(colour_kind(wide.get()), "64-bit colour");
}

}  // namespace
