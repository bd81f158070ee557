// Background normalisation on small pages whose light and paper are known,
// so that the background it must find can be worked out by hand.
#include <entrosplit/threshold.h>
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace entrosplit;

namespace {

struct page {
    int64_t width;
    int64_t height;
    std::vector<uint8_t> pixels;  // scan line after scan line
};

page make_page(int64_t width, int64_t height, const std::function<uint8_t(int64_t, int64_t)>& pixel) {
    page made{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height))};
    for (int64_t i = 0; i < height; ++i) {
        for (int64_t j = 0; j < width; ++j) {
            made.pixels[static_cast<size_t>(i * width + j)] = pixel(i, j);
        }
    }
    return made;
}

std::vector<uint8_t> normalized(const page& input, int32_t tile_size, int threads = 1) {
    std::vector<uint8_t> output(input.pixels.size(), 0xA5);
    EXPECT_EQ(normalize_background({input.pixels.data(), input.width, input.width, input.height}, tile_size,
                                   threads, output.data(), input.width),
              status::ok);
    return output;
}

// The gray levels an output gives the pixels for which is_ink says so.
std::vector<uint8_t> levels_where(const page& input, const std::vector<uint8_t>& output,
                                  const std::function<bool(int64_t, int64_t)>& is_ink, bool ink) {
    std::vector<uint8_t> levels;
    for (int64_t i = 0; i < input.height; ++i) {
        for (int64_t j = 0; j < input.width; ++j) {
            if (is_ink(i, j) == ink) {
                levels.push_back(output[static_cast<size_t>(i * input.width + j)]);
            }
        }
    }
    return levels;
}

// Text-like strokes: two scan lines in every five, broken every seven columns.
bool stroke(int64_t i, int64_t j) {
    return i % 5 >= 3 && j % 7 != 0;
}

TEST(NormalizeBackground, EvenlyLitPaperComesOutAtOneGrayLevel) {
    // Paper p everywhere: every tile's paper is exactly p, which is also the
    // brightest, so every pixel keeps its level: the paper stays at p.
    const struct { uint8_t paper, ink; } cases[] = {{180, 36}, {200, 40}, {255, 0}, {102, 51}, {60, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "paper " << int{c.paper} << ", ink " << int{c.ink});
        const page input =
            make_page(45, 37, [&](int64_t i, int64_t j) { return stroke(i, j) ? c.ink : c.paper; });
        for (const int32_t tile : {8, 11, 64}) {
            EXPECT_EQ(normalized(input, tile), input.pixels) << "tile " << tile;
        }
    }
}

TEST(NormalizeBackground, LinearRampOfLightUnderUniformInkComesOutFlat) {
    // Light L(j) = 2 * (80 + j) rises along the scan lines; paper reflects
    // all of it, ink half. Every 8 x 8 tile has the same ink rows, so its
    // paper pixels sit symmetrically about its centre and their mean is L at
    // the centre. Bilinear interpolation of a linear function is exact, and
    // so are the smoothing and the extrapolation past the outer centres.
    // The brightest tile is the last, centred on column 27.5: L = 215. So
    // paper comes out at 215 everywhere and ink at 107.5, rounded to 108.
    const auto ink_rows = [](int64_t i, int64_t) { return i % 8 == 3 || i % 8 == 4; };
    const page ramp = make_page(32, 24, [&](int64_t i, int64_t j) {
        const int64_t light = 2 * (80 + j);  // 160 ... 222
        return static_cast<uint8_t>(ink_rows(i, j) ? light / 2 : light);
    });
    const std::vector<uint8_t> flat = normalized(ramp, 8);
    for (const uint8_t level : levels_where(ramp, flat, ink_rows, false)) {
        ASSERT_EQ(level, 215);
    }
    for (const uint8_t level : levels_where(ramp, flat, ink_rows, true)) {
        ASSERT_EQ(level, 108);
    }

    // Light falling across both axes, L(i, j) = 128 + i + j, under a cross of
    // ink through the middle of every tile, at half the light rounded down.
    // The brightest tile centre, (27.5, 27.5), has L = 183: paper comes out
    // at 183 and ink near 91.5, each within one gray level everywhere.
    const auto cross = [](int64_t i, int64_t j) {
        return i % 8 == 3 || i % 8 == 4 || j % 8 == 3 || j % 8 == 4;
    };
    const page plane = make_page(32, 32, [&](int64_t i, int64_t j) {
        const int64_t light = 128 + i + j;  // 128 ... 190
        return static_cast<uint8_t>(cross(i, j) ? light / 2 : light);
    });
    const std::vector<uint8_t> output = normalized(plane, 8);
    for (const uint8_t level : levels_where(plane, output, cross, false)) {
        ASSERT_EQ(level, 183);
    }
    const std::vector<uint8_t> ink = levels_where(plane, output, cross, true);
    EXPECT_GE(*std::min_element(ink.begin(), ink.end()), 91);
    EXPECT_LE(*std::max_element(ink.begin(), ink.end()), 92);
}

TEST(NormalizeBackground, InkOnlyTilesTakeTheirBackgroundFromTheirNeighbours) {
    // Paper 200 around solid ink 40 that covers whole 8 x 8 tiles: the ink
    // tiles take the paper of the tiles around them, 200, so the page keeps
    // its levels; by their own paper the ink would have become 200, white. A
    // block of 3 x 3 ink tiles fills from its edge inwards.
    const struct {
        const char* name;
        int64_t first, end;  // the ink's rows and columns
    } cases[] = {{"one tile", 16, 24}, {"3 x 3 tiles", 8, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ink = [&](int64_t i, int64_t j) {
            return i >= c.first && i < c.end && j >= c.first && j < c.end;
        };
        const page input = make_page(
            40, 40, [&](int64_t i, int64_t j) { return static_cast<uint8_t>(ink(i, j) ? 40 : 200); });
        EXPECT_EQ(normalized(input, 8), input.pixels);
    }
    // Only what is darker than 0.4 times the paper around it counts as ink: a
    // tile at 100 under paper at 200 is paper in a shadow. Smoothed with its
    // neighbours its paper is (4 * 100 + 12 * 200) / 16 = 175, so it comes
    // out near 100 * 200 / 175 = 114, where ink would have stayed at 100.
    const auto shadow = [](int64_t i, int64_t j) { return i >= 16 && i < 24 && j >= 16 && j < 24; };
    const page shaded = make_page(
        40, 40, [&](int64_t i, int64_t j) { return static_cast<uint8_t>(shadow(i, j) ? 100 : 200); });
    const std::vector<uint8_t> evened = normalized(shaded, 8);
    EXPECT_GE(evened[19 * 40 + 19], 110);
    EXPECT_LE(evened[19 * 40 + 19], 116);
}

TEST(NormalizeBackground, SameResultForEveryThreadCountAndStride) {
    // A page with falling light, grain, text and a dark blot, at sizes that
    // leave partial bands and tiles of unequal size.
    const std::vector<uint8_t> noise = random_bytes(301 * 217, 7);
    const page input = make_page(301, 217, [&](int64_t i, int64_t j) {
        const int64_t light = 250 - (i * 120) / 217 - (j * 60) / 301;
        const int64_t grain = noise[static_cast<size_t>(i * 301 + j)] % 9;
        const bool blot = (i - 120) * (i - 120) + (j - 80) * (j - 80) < 900;
        return static_cast<uint8_t>(stroke(i, j) || blot ? light / 5 + grain : light - grain);
    });
    for (const int32_t tile : {8, 23, 50, 400}) {
        SCOPED_TRACE(testing::Message() << "tile " << tile);
        const std::vector<uint8_t> expected = normalized(input, tile, 1);
        for (const int threads : {2, 3, 7, 16, max_threads}) {
            ASSERT_EQ(normalized(input, tile, threads), expected) << threads << " threads";
        }
        // In place, the input's own pixels overwritten.
        std::vector<uint8_t> in_place = input.pixels;
        ASSERT_EQ(normalize_background({in_place.data(), input.width, input.width, input.height}, tile, 5,
                                       in_place.data(), input.width),
                  status::ok);
        ASSERT_EQ(in_place, expected);
        // The same scan lines stored the other way up, with padding: the
        // output is written through a negative stride and the padding is
        // left alone.
        const int64_t stride = input.width + 3;
        std::vector<uint8_t> reversed(static_cast<size_t>(stride * input.height), 0xEE);
        for (int64_t i = 0; i < input.height; ++i) {
            std::memcpy(&reversed[static_cast<size_t>((input.height - 1 - i) * stride)],
                        &input.pixels[static_cast<size_t>(i * input.width)],
                        static_cast<size_t>(input.width));
        }
        std::vector<uint8_t> written(reversed.size(), 0xA5);
        const size_t last = static_cast<size_t>((input.height - 1) * stride);
        ASSERT_EQ(normalize_background({&reversed[last], -stride, input.width, input.height}, tile, 4,
                                       &written[last], -stride),
                  status::ok);
        for (int64_t i = 0; i < input.height; ++i) {
            const uint8_t* line = &written[static_cast<size_t>((input.height - 1 - i) * stride)];
            ASSERT_EQ(std::memcmp(line, &expected[static_cast<size_t>(i * input.width)],
                                  static_cast<size_t>(input.width)),
                      0)
                << "scan line " << i;
            EXPECT_EQ(line[input.width], 0xA5);
        }
    }
}

TEST(NormalizeBackground, RefusesWhatItCannotProcessAndSaysWhy) {
    const uint8_t pixels[4] = {1, 2, 3, 4};
    uint8_t out[4] = {};
    const gray_pixels good = {pixels, 2, 2, 2};
    const struct {
        const char* name;
        gray_pixels input;
        int32_t tile_size;
        int threads;
        uint8_t* output;
        status expected;
    } cases[] = {
        {"smallest tile", good, min_tile_size, 1, out, status::ok},
        {"largest tile", good, max_tile_size, 1, out, status::ok},
        {"one thread per processor", good, 8, 0, out, status::ok},
        {"no pixels", {nullptr, 2, 2, 2}, 8, 1, out, status::no_pixel},
        {"zero width", {pixels, 2, 0, 2}, 8, 1, out, status::no_pixel},
        {"negative height", {pixels, 2, 2, -1}, 8, 1, out, status::no_pixel},
        {"no output", good, 8, 1, nullptr, status::no_output},
        {"tile too small", good, min_tile_size - 1, 1, out, status::tile_size_out_of_range},
        {"tile too large", good, max_tile_size + 1, 1, out, status::tile_size_out_of_range},
        {"negative threads", good, 8, -1, out, status::thread_count_out_of_range},
        {"too many threads", good, 8, max_threads + 1, out, status::thread_count_out_of_range},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_background(c.input, c.tile_size, c.threads, c.output, 2), c.expected) << c.name;
    }
}

}  // namespace
