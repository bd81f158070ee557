// What a header tells before a pixel is decoded: what the image is, and
// the bytes its decoding and its conversion to gray hold at their peak.
#include "input/header_cost.h"

#include <gtest/gtest.h>

namespace {

TEST(HeaderCost, KindsAsTheLinePointingToMinusGSaysThem) {
    const struct {
        FREE_IMAGE_TYPE type;
        unsigned bits;
        const char* kind;
    } cases[] = {
        {FIT_BITMAP, 24, "24-bit colour"},
        {FIT_BITMAP, 1, "1-bit"},
        {FIT_UINT16, 16, "16-bit gray"},
        {FIT_RGBA16, 64, "64-bit colour"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(colour_kind(c.type, c.bits), c.kind) << c.type << ' ' << c.bits;
    }
    EXPECT_STREQ(colour_kind(FIT_RGBAF, 128), colour_kind(FIT_RGBF, 96));
}

TEST(HeaderCost, BytesHeldAtThePeak) {
    struct cost_case {
        FREE_IMAGE_TYPE type;
        unsigned bits;
        uint64_t decoded;     // a pixel
        uint64_t conversion;  // a pixel, decoded included
    };
    const cost_case cases[] = {
        {FIT_BITMAP, 8, 1, 5},  {FIT_BITMAP, 24, 3, 7},  {FIT_BITMAP, 32, 4, 8}, {FIT_BITMAP, 1, 1, 5},
        {FIT_UINT16, 16, 2, 3}, {FIT_FLOAT, 32, 4, 5},   {FIT_DOUBLE, 64, 8, 9}, {FIT_COMPLEX, 128, 16, 17},
        {FIT_RGB16, 48, 6, 10}, {FIT_RGBA16, 64, 8, 16}, {FIT_RGBF, 96, 12, 28}, {FIT_RGBAF, 128, 16, 44},
    };
    for (const cost_case& c : cases) {
        EXPECT_EQ(decoded_bytes(c.type, c.bits, 30, 20), c.decoded * 600) << c.type << ' ' << c.bits;
        EXPECT_EQ(conversion_bytes(c.type, c.bits, 30, 20), c.conversion * 600) << c.type << ' ' << c.bits;
    }
    // Absurd declared sizes saturate.
    EXPECT_EQ(conversion_bytes(FIT_RGBAF, 128, uint64_t{1} << 32, uint64_t{1} << 32), UINT64_MAX);
    EXPECT_EQ(decoded_bytes(FIT_BITMAP, 8, UINT64_MAX, 2), UINT64_MAX);
    // The budget: a 32-bit page of the limit's pixels; none without a limit.
    EXPECT_EQ(conversion_budget(1000), 8000u);
    EXPECT_EQ(conversion_budget(0), UINT64_MAX);
}

}  // namespace
