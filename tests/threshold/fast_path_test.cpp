// The engine decides everything on sliding integer window sums; hold it
// against the obvious computation on random images of odd shapes.
#include <entrosplit/freeimage.h>
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace entrosplit;

namespace {

bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST(FastPath, MatchesDirectWindowSums) {
    const std::vector<std::pair<int, int>> shapes = {{1, 1}, {1, 9},   {9, 1}, {3, 5},
                                                     {7, 2}, {13, 11}, {31, 7}};
    const std::vector<int32_t> sizes = {0,  1,  2,  3,  4,  5,  6,    8,    9,    12,
                                        13, 14, 15, 31, 32, 33, 2901, 2902, 4097, 65535};
    uint32_t seed = 1;
    for (const auto& [width, height] : shapes) {
        for (const int32_t n : sizes) {
            const bitmap_handle image = make_random(width, height, seed++);
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", n = " << n);

            const std::vector<double> expected_means = direct_local_means(image.get(), n);
            std::vector<double> means(expected_means.size());
            local_means(image.get(), n, means.data());
            for (size_t k = 0; k < means.size(); ++k) {
                ASSERT_TRUE(same_double(means[k], expected_means[k])) << "pixel " << k;
            }

            const std::vector<bool> expected_black = direct_black_pixels(image.get(), n);
            for (const size_t bands : {size_t{1}, size_t{3}, size_t{16}}) {
                const bitmap_handle output(threshold_in_bands(image.get(), n, bands, nullptr));
                ASSERT_TRUE(output);
                for (int i = 0; i < height; ++i) {
                    for (int j = 0; j < width; ++j) {
                        ASSERT_EQ(!is_white(output.get(), i, j),
                                  expected_black[static_cast<size_t>(i * width + j)])
                            << bands << " bands, pixel (" << i << ", " << j << ")";
                    }
                }
            }
        }
    }
}

// Bands of scan lines, each starting its window sums from the totals of the
// scan lines before it when the window is taller than a band: every thread
// count gives the single thread's pixels and pair.
TEST(FastPath, EveryThreadCountGivesTheSameResult) {
    const std::vector<std::pair<int, int>> shapes = {{37, 101}, {5, 3}, {1, 40}, {64, 17}};
    const std::vector<int32_t> sizes = {0, 1, 2, 3, 5, 6, 17, 33, 34, 35, 50, 51, 100, 101, 102, 2901, 65535};
    uint32_t seed = 500;
    for (const auto& [width, height] : shapes) {
        const bitmap_handle image = make_random(width, height, seed++);
        for (const int32_t n : sizes) {
            threshold_pair single;
            const bitmap_handle expected(threshold_entropy_2d(image.get(), n, 1, &single));
            ASSERT_TRUE(expected);
            for (const size_t bands : {size_t{2}, size_t{3}, size_t{7}, size_t{16}, size_t{256}}) {
                SCOPED_TRACE(testing::Message()
                             << width << " x " << height << ", n = " << n << ", " << bands << " bands");
                threshold_pair chosen;
                const bitmap_handle output(threshold_in_bands(image.get(), n, bands, &chosen));
                ASSERT_TRUE(output);
                EXPECT_EQ(chosen.gray_threshold, single.gray_threshold);
                EXPECT_EQ(chosen.mean_threshold, single.mean_threshold);
                EXPECT_EQ(picture(output.get()), picture(expected.get()));
            }
        }
    }
}

void expect_same_as_direct(FIBITMAP* image, int32_t n) {
    const int width = static_cast<int>(FreeImage_GetWidth(image));
    const int height = static_cast<int>(FreeImage_GetHeight(image));
    const std::vector<bool> expected_black = direct_black_pixels(image, n);
    const bitmap_handle output(threshold_entropy_2d(image, n));
    ASSERT_TRUE(output);
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            ASSERT_EQ(!is_white(output.get(), i, j), expected_black[static_cast<size_t>(i * width + j)])
                << "n = " << n << ", pixel (" << i << ", " << j << ")";
        }
    }
}

// A low-contrast image keeps many means near a bin edge, where a rounding
// slip would show.
TEST(FastPath, MatchesDirectOnNarrowGrayRange) {
    std::vector<uint8_t> pixels;
    for (int k = 0; k < 21 * 17; ++k) {
        pixels.push_back(static_cast<uint8_t>(100 + (k * 7 + k / 21) % 3));
    }
    const bitmap_handle image = make_gray(21, 17, pixels);
    for (const int32_t n : {2, 3, 4, 6, 7}) {
        expect_same_as_direct(image.get(), n);
    }
}

// Scan lines with no pixel dark enough to turn black are passed over in the
// second pass; the window sums after them must still be right.
TEST(FastPath, MatchesDirectAcrossBlankScanLines) {
    std::vector<uint8_t> pixels = random_bytes(13 * 19, 99);
    for (size_t k = 0; k < pixels.size(); ++k) {
        if ((k / 13) % 4 != 1) {
            pixels[k] = 255;
        }
    }
    const bitmap_handle image = make_gray(13, 19, pixels);
    for (const int32_t n : {1, 2, 3, 5, 8, 30}) {
        expect_same_as_direct(image.get(), n);
    }
}

}  // namespace
