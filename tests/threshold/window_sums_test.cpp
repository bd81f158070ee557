/*
 * Checks local_means, which gives each pixel the mean of an n by n window, against maps worked out
 * by hand. The tests go through a helper that fills the map with a marker, calls the engine and
 * checks its returned flag, so a map left untouched shows up as markers. Means are compared with
 * exact equality, so a result that is off by rounding fails.
 */
#include <entrosplit/freeimage.h>
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace entrosplit;

namespace {

// The map, or -1 everywhere when local_means says it wrote nothing.
std::vector<double> local_means(FIBITMAP* bitmap, int32_t n) {
    std::vector<double> means(FreeImage_GetWidth(bitmap) * FreeImage_GetHeight(bitmap), -1.0);
    // Three arguments select the engine's overload, not this helper again.
    const bool written = local_means(bitmap, n, means.data());
    EXPECT_EQ(written, n >= min_region_size && n <= max_region_size) << "n = " << n;
    return means;
}

// For n = 3, column 3 takes columns 2 to 4, one of them white: 255 / 3 = 85.
TEST(LocalMeans, WindowStartsOneColumnBeforeThePixel) {
    const bitmap_handle image = half_and_half();
    // Column j's window is j - 1 ... j + n - 2, clamped: mean = 255 * (columns >= 4) / n.
    const std::vector<std::vector<double>> expected = {
        {0, 0, 0, 0, 0, 255, 255, 255},
        {0, 0, 0, 0, 127.5, 255, 255, 255},
        {0, 0, 0, 85, 170, 255, 255, 255},
        {0, 0, 63.75, 127.5, 191.25, 255, 255, 255},
    };
    for (int32_t n = 1; n <= 4; ++n) {
        const std::vector<double> means = local_means(image.get(), n);
        for (int i = 0; i < 8; ++i) {
            const std::vector<double> line(means.begin() + i * 8, means.begin() + i * 8 + 8);
            EXPECT_EQ(line, expected[static_cast<size_t>(n - 1)]) << "n = " << n << ", scan line " << i;
        }
    }
}

TEST(LocalMeans, WindowStartsOneScanLineBeforeThePixel) {
    // Scan lines in storage order; no mirroring.
    const std::vector<uint8_t> twelve = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const struct {
        int width, height;
        std::vector<uint8_t> pixels;
        int32_t n;
        std::vector<double> means;
    } cases[] = {
        {4, 3, twelve, 2, {10, 15, 25, 35, 30, 35, 45, 55, 70, 75, 85, 95}},
        {4, 3, twelve, 4, {47.5, 55, 62.5, 67.5, 67.5, 75, 82.5, 87.5, 87.5, 95, 102.5, 107.5}},
        // n = 1 is the single pixel diagonally before, clamped at the borders.
        {2, 2, {10, 20, 30, 40}, 1, {10, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        const bitmap_handle image = make_gray(c.width, c.height, c.pixels);
        EXPECT_EQ(local_means(image.get(), c.n), c.means) << c.width << " x " << c.height << ", n = " << c.n;
    }
}

TEST(LocalMeans, ConstantImagesGiveTheirValueForEverySize) {
    // A white window sums to 255 * n * n: 2146029255 at 2901, but 2147509020 at 2902, more than a
    // signed 32-bit integer holds.
    for (const int32_t n : {1, 2, 3, 16, 255, 2901, 2902, 40000, 65535}) {
        const bitmap_handle constant = make_gray(5, 3, std::vector<uint8_t>(15, 201));
        EXPECT_EQ(local_means(constant.get(), n), std::vector<double>(15, 201.0)) << "n = " << n;
        const bitmap_handle white = make_gray(3, 2, std::vector<uint8_t>(6, 255));
        EXPECT_EQ(local_means(white.get(), n), std::vector<double>(6, 255.0)) << "n = " << n;
        const bitmap_handle single = make_gray(1, 1, {37});
        EXPECT_EQ(local_means(single.get(), n), std::vector<double>{37.0}) << "n = " << n;
    }
}

TEST(LocalMeans, RegionSizeZeroGivesNaN) {
    const bitmap_handle image = make_gray(3, 2, {1, 2, 3, 4, 5, 6});
    for (const double mean : local_means(image.get(), 0)) {
        // NaN is unequal even to itself, so comparing vectors as the other tests do could not
        // pass.
        EXPECT_TRUE(std::isnan(mean));
    }
}

TEST(LocalMeans, SizesOutOfRangeLeaveTheMapAlone) {
    const bitmap_handle image = make_gray(3, 2, {1, 2, 3, 4, 5, 6});
    // The smallest int32_t is written as a difference because 2147483648 does not fit an int.
    for (const int32_t n : {-1, -2147483647 - 1, 65536, 2147483647}) {
        EXPECT_EQ(local_means(image.get(), n), std::vector<double>(6, -1.0)) << "n = " << n;
    }
}

}  // namespace
