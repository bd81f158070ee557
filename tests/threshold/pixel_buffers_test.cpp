// The engine over plain pixel buffers: the FreeImage entry point is a thin
// wrapper over it, so both must give the same bits and pair, whatever the
// strides and their signs.
#include <entrosplit/threshold.h>
#include "engine_passes.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace entrosplit;

namespace {

// The bitmap's pixels copied top row first, as numpy and Pillow hold them,
// with `padding` spare bytes after each scan line.
std::vector<uint8_t> top_down_copy(FIBITMAP* bitmap, size_t padding) {
    const size_t width = FreeImage_GetWidth(bitmap);
    const size_t height = FreeImage_GetHeight(bitmap);
    std::vector<uint8_t> pixels((width + padding) * height, 0xEE);
    for (size_t row = 0; row < height; ++row) {
        std::memcpy(&pixels[row * (width + padding)],
                    FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - row)), width);
    }
    return pixels;
}

TEST(PixelBuffers, TopDownBufferWithNegatedStrideMatchesTheBitmap) {
    const std::vector<std::pair<int, int>> shapes = {{1, 1}, {9, 4}, {37, 23}, {64, 5}};
    uint32_t seed = 40;
    for (const auto& [width, height] : shapes) {
        for (const int32_t n : {0, 1, 3, 15, 2901}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", n = " << n);
            const bitmap_handle image = make_random(width, height, seed++);
            threshold_pair expected;
            const bitmap_handle reference(threshold_entropy_2d(image.get(), n, 1, &expected));
            ASSERT_TRUE(reference);

            const size_t padding = 3;
            const std::vector<uint8_t> pixels = top_down_copy(image.get(), padding);
            const auto stride = static_cast<ptrdiff_t>(static_cast<size_t>(width) + padding);
            const size_t out_bytes = (static_cast<size_t>(width) + 7) / 8;
            // Output rows top-down too, with a byte of slack each that must stay untouched.
            const auto out_stride = static_cast<ptrdiff_t>(out_bytes + 1);
            // The public entry point, and four bands of scan lines, which it
            // would not cut so small an image into.
            for (const size_t bands : {size_t{0}, size_t{4}}) {
                std::vector<uint8_t> bits(static_cast<size_t>(out_stride) * static_cast<size_t>(height),
                                          0xA5);
                const gray_pixels input = {
                    &pixels[static_cast<size_t>(height - 1) * static_cast<size_t>(stride)], -stride, width,
                    height};
                const bilevel_pixels output = {
                    &bits[static_cast<size_t>(height - 1) * static_cast<size_t>(out_stride)], -out_stride};
                const std::optional<threshold_pair> found =
                    bands == 0 ? threshold_entropy_2d(input, n, 4, output)
                               : detail::threshold_in_bands(input, n, bands, output);
                ASSERT_TRUE(found);
                EXPECT_EQ(found->gray_threshold, expected.gray_threshold);
                EXPECT_EQ(found->mean_threshold, expected.mean_threshold);
                for (int row = 0; row < height; ++row) {
                    const uint8_t* line = &bits[static_cast<size_t>(row) * static_cast<size_t>(out_stride)];
                    const BYTE* want = FreeImage_GetScanLine(reference.get(), height - 1 - row);
                    ASSERT_EQ(std::memcmp(line, want, out_bytes), 0) << bands << " bands, row " << row;
                    EXPECT_EQ(line[out_bytes], 0xA5) << "slack after row " << row;
                }
            }
        }
    }
}

TEST(PixelBuffers, RefusesWhatItCannotProcess) {
    const uint8_t pixels[4] = {1, 2, 3, 4};
    uint8_t bits[2] = {};
    const gray_pixels good = {pixels, 2, 2, 2};
    const bilevel_pixels out = {bits, 1};
    EXPECT_TRUE(threshold_entropy_2d(good, 3, 1, out));
    const struct {
        const char* name;
        gray_pixels input;
        int32_t n;
        int threads;
        bilevel_pixels output;
    } refused[] = {
        {"no pixels", {nullptr, 2, 2, 2}, 3, 1, out},
        {"zero width", {pixels, 2, 0, 2}, 3, 1, out},
        {"negative height", {pixels, 2, 2, -1}, 3, 1, out},
        {"no output", good, 3, 1, {nullptr, 1}},
        {"negative size", good, -1, 1, out},
        {"size past the largest", good, max_region_size + 1, 1, out},
        {"no threads", good, 3, 0, out},
        {"too many threads", good, 3, max_threads + 1, out},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(threshold_entropy_2d(c.input, c.n, c.threads, c.output)) << c.name;
    }
}

}  // namespace

namespace {

// How many bands a call takes: never more than there are threads, none too
// small to be worth a thread, and, for a very wide page, no more than keep
// all bands' scratch within the page's own size.
TEST(PixelBuffers, BandsAsTheImageIsWorthAndMemoryAllows) {
    const auto bands = [](int64_t width, int64_t height, int threads) {
        return detail::bands_for({nullptr, width, width, height}, 15, threads);
    };
    EXPECT_EQ(bands(4000, 4000, 1), 1u);
    EXPECT_EQ(bands(4000, 4000, 4), 4u);
    // 13 bytes a column and one 256 KiB table each, within the page's 16 MB.
    EXPECT_EQ(bands(4000, 4000, 256), 53u);
    EXPECT_EQ(bands(8, 8, 16), 1u);
    EXPECT_EQ(bands(1000, 400, 16), 3u);  // each at least 2^17 pixels
    EXPECT_EQ(bands(200000, 2, 16), 2u);  // one a scan line, no more
    // 13 bytes a column for each band: a page 15 scan lines high affords one.
    EXPECT_EQ(bands(71582788, 15, 256), 1u);
    EXPECT_EQ(bands(71582788, 30, 256), 2u);
}

}  // namespace
