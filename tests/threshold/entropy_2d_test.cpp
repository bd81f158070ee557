#include "test_bitmaps.h"
#include "threshold_search.h"

#include <entrosplit/freeimage.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace entrosplit;
using namespace entrosplit::detail;

namespace {

bitmap_handle threshold(FIBITMAP* image, int32_t n) {
    return bitmap_handle(threshold_entropy_2d(image, n));
}

std::string uniform(int width, int height, char pixel) {
    std::string text;
    for (int i = 0; i < height; ++i) {
        text += std::string(static_cast<size_t>(width), pixel) + '/';
    }
    return text;
}

threshold_pair thresholds_for(const std::vector<std::pair<unsigned, unsigned>>& pixels) {
    std::vector<uint64_t> counts(pair_cells, 0);
    for (const auto& [gray, mean_bin] : pixels) {
        ++counts[gray * gray_levels + mean_bin];
    }
    return select_thresholds(counts.data(), pixels.size());
}

TEST(ThresholdSearch, HandWorkedHistograms) {
    struct search_case {
        const char* name;
        std::vector<std::pair<unsigned, unsigned>> pixels;  // (gray, mean bin) per pixel
        unsigned gray_threshold;
        unsigned mean_threshold;
    };
    const std::vector<search_case> cases = {
        // The 2 x 2 image (10, 20 / 30, 40) at n = 1: criterion ln 4 for every
        // t from 10 up, so the first, 10, wins.
        {"four cells", {{10, 10}, {20, 10}, {30, 10}, {40, 10}}, 20, 10},
        // Two cells in equal shares: the best criterion is exactly 0, which
        // does not beat the smallest positive start.
        {"equal halves", {{0, 0}, {255, 0}}, 0, 0},
        // One occupied cell: no pair passes both guards.
        {"constant", {{77, 77}, {77, 77}, {77, 77}}, 0, 0},
    };
    for (const search_case& c : cases) {
        const threshold_pair found = thresholds_for(c.pixels);
        EXPECT_EQ(found.gray_threshold, c.gray_threshold) << c.name;
        EXPECT_EQ(found.mean_threshold, c.mean_threshold) << c.name;
    }
}

// Pairs that make most of the pixels at or below their gray threshold
// white, by a light neighbourhood, are passed over when asked, unless no
// pair is left.
TEST(ThresholdSearch, MostlyBlackDarkPixels) {
    struct search_case {
        const char* name;
        std::vector<std::pair<std::pair<unsigned, unsigned>, uint64_t>> cells;  // (gray, mean bin), count
        threshold_pair every_pair;
        threshold_pair mostly_black;
    };
    const std::vector<search_case> cases = {
        // The best pair, (40, 10), makes 1 of the 10 pixels at or below 40
        // black; (10, 30) makes all 3 at or below 10 black.
        {"light neighbourhoods", {{{40, 30}, 6}, {{10, 30}, 3}, {{40, 10}, 1}}, {40, 10}, {10, 30}},
        // One gray level: every pair that splits it leaves most pixels white.
        {"no pair left", {{{40, 20}, 1}, {{40, 30}, 1}, {{40, 40}, 3}}, {40, 30}, {40, 30}},
    };
    for (const search_case& c : cases) {
        std::vector<uint64_t> counts(pair_cells, 0);
        uint64_t pixel_count = 0;
        for (const auto& [pair, count] : c.cells) {
            counts[pair.first * gray_levels + pair.second] = count;
            pixel_count += count;
        }
        for (const auto& [search, expected] :
             {std::pair{pair_search::every_pair, c.every_pair},
              std::pair{pair_search::mostly_black_dark_pixels, c.mostly_black}}) {
            const threshold_pair found = select_thresholds(counts.data(), pixel_count, search);
            EXPECT_EQ(found.gray_threshold, expected.gray_threshold) << c.name;
            EXPECT_EQ(found.mean_threshold, expected.mean_threshold) << c.name;
        }
    }
}

// Histograms given as counts, each built so that one line of the search
// decides the pair: the 0.000001 guards (a class share of 3 in a million
// passes, where 0.001 would not) and normalising by the reciprocal of the
// count (dividing by it instead breaks an exact tie the other way).
TEST(ThresholdSearch, CountsThatPinTheArithmetic) {
    struct count_case {
        const char* name;
        std::vector<std::pair<unsigned, uint64_t>> cells;  // diagonal cell [g][g] and its count
        unsigned threshold;                                // both thresholds
    };
    const std::vector<count_case> cases = {
        // Lower class of 3 pixels: criterion about ln 2, from the upper class.
        {"small lower class", {{5, 3}, {100, 499'998}, {200, 499'999}}, 5},
        // Upper class of 3 pixels, the mirror image.
        {"small upper class", {{50, 499'998}, {100, 499'999}, {250, 3}}, 100},
        // Counts 3, 36, 36, 3: the lower classes {10} and {10, 20, 30} tie in
        // exact arithmetic; the shares' last bits break the tie.
        {"tie broken by rounding", {{10, 3}, {20, 36}, {30, 36}, {40, 3}}, 10},
    };
    for (const count_case& c : cases) {
        std::vector<uint64_t> counts(pair_cells, 0);
        uint64_t pixel_count = 0;
        for (const auto& [gray, count] : c.cells) {
            counts[gray * gray_levels + gray] = count;
            pixel_count += count;
        }
        const threshold_pair found = select_thresholds(counts.data(), pixel_count);
        EXPECT_EQ(found.gray_threshold, c.threshold) << c.name;
        EXPECT_EQ(found.mean_threshold, c.threshold) << c.name;
    }
}

TEST(ThresholdEntropy2d, HandWorkedImages) {
    struct image_case {
        const char* name;
        int width;
        int height;
        std::vector<uint8_t> pixels;
        int32_t n;
        std::string expected;
    };
    std::vector<uint8_t> halves;
    for (int k = 0; k < 64; ++k) {
        halves.push_back(k % 8 < 4 ? 0 : 255);
    }
    const std::string halves_split =
        "####..../####..../####..../####..../####..../####..../####..../####..../";
    const std::vector<image_case> cases = {
        // Thresholds (20, 10): pixel 20 lies exactly on both and is black.
        {"2x2 at n = 1", 2, 2, {10, 20, 30, 40}, 1, "##/../"},
        // Thresholds (0, 85).
        {"halves at n = 3", 8, 8, halves, 3, halves_split},
        // Thresholds stay (0, 0): pixel 0 with mean 0 is black.
        {"0 and 255 at n = 1", 2, 1, {0, 255}, 1, "#./"},
        {"constant 90", 3, 2, std::vector<uint8_t>(6, 90), 3, uniform(3, 2, '.')},
        {"constant 0", 3, 2, std::vector<uint8_t>(6, 0), 3, uniform(3, 2, '#')},
        // Every mean is NaN: never at or below a threshold.
        {"region size 0", 2, 2, {0, 0, 255, 255}, 0, "../../"},
        {"halves at n = 0", 8, 8, halves, 0, uniform(8, 8, '.')},
    };
    for (const image_case& c : cases) {
        const bitmap_handle image = make_gray(c.width, c.height, c.pixels);
        const bitmap_handle output = threshold(image.get(), c.n);
        ASSERT_TRUE(output) << c.name;
        EXPECT_EQ(picture(output.get()), c.expected) << c.name;
    }
}

TEST(ThresholdEntropy2d, OutputFormat) {
    const bitmap_handle image = make_random(11, 3, 7);
    FreeImage_SetDotsPerMeterX(image.get(), 11811);
    FreeImage_SetDotsPerMeterY(image.get(), 5906);
    const bitmap_handle output = threshold(image.get(), 3);
    ASSERT_TRUE(output);
    EXPECT_EQ(FreeImage_GetImageType(output.get()), FIT_BITMAP);
    EXPECT_EQ(FreeImage_GetBPP(output.get()), 1u);
    EXPECT_EQ(FreeImage_GetWidth(output.get()), 11u);
    EXPECT_EQ(FreeImage_GetHeight(output.get()), 3u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(output.get()), 11811u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(output.get()), 5906u);
    EXPECT_TRUE(has_black_and_white_palette(output.get()));
    // Columns 8 ... 10 fill the second byte; its five spare bits stay as
    // allocated, which is zero.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FreeImage_GetScanLine(output.get(), i)[1] & 0x1F, 0) << "scan line " << i;
    }
}

TEST(ThresholdEntropy2d, RefusesWhatItCannotProcess) {
    const bitmap_handle gray = make_gray(2, 2, {1, 2, 3, 4});
    for (const int32_t n : {-1, -2147483647 - 1, 65536}) {
        EXPECT_FALSE(threshold(gray.get(), n)) << "n = " << n;
    }
    const bitmap_handle colour(FreeImage_Allocate(2, 2, 24));
    EXPECT_FALSE(threshold(colour.get(), 3));
    const bitmap_handle words(FreeImage_AllocateT(FIT_UINT16, 2, 2, 16));
    EXPECT_FALSE(threshold(words.get(), 3));
    EXPECT_FALSE(threshold(nullptr, 3));
}

// The sample page of the README, at the region size its recipes use: a
// slip anywhere in the engine's arithmetic moves this pair.
TEST(ThresholdEntropy2d, SamplePageThresholds) {
    const std::string path = ENTROSPLIT_SOURCE_DIR "/samples/page.png";
    const bitmap_handle page(FreeImage_Load(FIF_PNG, path.c_str(), 0));
    ASSERT_TRUE(page);
    for (const int threads : {1, 2}) {
        threshold_pair chosen;
        const bitmap_handle output(threshold_entropy_2d(page.get(), 15, threads, &chosen));
        ASSERT_TRUE(output);
        EXPECT_EQ(chosen.gray_threshold, 169u);
        EXPECT_EQ(chosen.mean_threshold, 222u);
    }
}

}  // namespace
