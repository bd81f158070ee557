// Thresholding with settings found on the page, on small pages whose ink is
// known: what it must keep, what it must leave white, and what it says it
// found.
#include <entrosplit/threshold.h>
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace entrosplit;

namespace {

struct page {
    int64_t width;
    int64_t height;
    std::vector<uint8_t> pixels;  // row after row, the top row first
};

page make_page(int64_t width, int64_t height, const std::function<int(int64_t, int64_t)>& pixel) {
    page made{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height))};
    for (int64_t i = 0; i < height; ++i) {
        for (int64_t j = 0; j < width; ++j) {
            made.pixels[static_cast<size_t>(i * width + j)] =
                static_cast<uint8_t>(std::clamp(pixel(i, j), 0, 255));
        }
    }
    return made;
}

// -amplitude ... amplitude, the same for the same pixel and seed.
int noise(int64_t i, int64_t j, int amplitude, uint32_t seed = 1) {
    auto x = static_cast<uint32_t>(i * 7919 + j * 104729) ^ seed * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<int>(x % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

// Lines of text-like strokes: every 24 rows a line of 3-pixel strokes, 12
// rows high, 3 columns of ink in every 8.
bool in_stroke(int64_t i, int64_t j) {
    const int64_t row = i % 24;
    return i >= 8 && row >= 6 && row < 18 && j >= 8 && j % 8 < 3;
}

struct thresholded {
    std::vector<uint8_t> bytes;  // 0 black, 255 white
    auto_decision decided;
};

thresholded threshold(const page& input, bool keep_polarity = false, int threads = 1) {
    thresholded result{std::vector<uint8_t>(input.pixels.size(), 0xA5), {}};
    EXPECT_EQ(
        threshold_auto({input.pixels.data(), input.width, input.width, input.height}, 50, keep_polarity,
                       threads, {result.bytes.data(), input.width, bilevel_layout::bytes}, &result.decided),
        status::ok);
    return result;
}

// The pixels where is_black and the result disagree.
int64_t wrong_pixels(const page& input, const thresholded& result,
                     const std::function<bool(int64_t, int64_t)>& is_black) {
    int64_t wrong = 0;
    for (int64_t i = 0; i < input.height; ++i) {
        for (int64_t j = 0; j < input.width; ++j) {
            wrong += (result.bytes[static_cast<size_t>(i * input.width + j)] == 0) != is_black(i, j);
        }
    }
    return wrong;
}

TEST(AutoThreshold, TextComesOutAtItsOwnWidth) {
    // Dark ink on paper, evenly lit, or under light falling to 45 % across
    // the page, with a little noise: the strokes and nothing else.
    const struct {
        const char* name;
        std::function<int(int64_t, int64_t)> light;
    } cases[] = {
        {"even light", [](int64_t, int64_t) { return 100; }},
        {"falling light", [](int64_t, int64_t j) { return 100 - static_cast<int>(j / 4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input = make_page(220, 200, [&](int64_t i, int64_t j) {
            return (in_stroke(i, j) ? 60 : 220) * c.light(i, j) / 100 + noise(i, j, 2);
        });
        const thresholded result = threshold(input);
        EXPECT_EQ(wrong_pixels(input, result, in_stroke), 0);
        EXPECT_EQ(result.decided.neighbourhood, 3u);
        EXPECT_FALSE(result.decided.inverted);
        EXPECT_GT(result.decided.edge_pixels, 0u);
    }
}

TEST(AutoThreshold, ThinAndWideStrokesAreKept) {
    // A stroke one pixel high and a faint one, across a page whose windows
    // are mostly paper; a solid block too wide for the window, filled by
    // the pair; the page otherwise paper with noise.
    const auto thin = [](int64_t i, int64_t j) { return i == 30 && j >= 20 && j < 180; };
    const auto faint = [](int64_t i, int64_t j) { return i >= 60 && i < 62 && j >= 20 && j < 180; };
    const auto block = [](int64_t i, int64_t j) { return i >= 100 && i < 150 && j >= 60 && j < 150; };
    const page input = make_page(200, 200, [&](int64_t i, int64_t j) {
        return (thin(i, j) ? 90 : faint(i, j) ? 185 : block(i, j) ? 30 : 215) + noise(i, j, 2);
    });
    const thresholded result = threshold(input);
    EXPECT_EQ(wrong_pixels(input, result,
                           [&](int64_t i, int64_t j) { return thin(i, j) || faint(i, j) || block(i, j); }),
              0);
}

TEST(AutoThreshold, SpecksGoDotsStay) {
    // Text of 3-pixel strokes, and on the paper between its lines single
    // dark pixels and pairs of them, smaller than half the strokes' width
    // squared, beside dots of 3 x 3, the size of an i's.
    const auto speck = [](int64_t i, int64_t j) { return i % 24 == 2 && i > 24 && j % 16 == 4; };
    const auto pair = [](int64_t i, int64_t j) {
        return i % 24 == 2 && i > 24 && j % 16 >= 10 && j % 16 < 12;
    };
    const auto dot = [](int64_t i, int64_t j) {
        return i % 24 >= 20 && i % 24 < 23 && j % 32 >= 20 && j % 32 < 23;
    };
    const page input = make_page(220, 200, [&](int64_t i, int64_t j) {
        return (in_stroke(i, j) || speck(i, j) || pair(i, j) || dot(i, j) ? 60 : 220) + noise(i, j, 2);
    });
    EXPECT_EQ(wrong_pixels(input, threshold(input),
                           [&](int64_t i, int64_t j) { return in_stroke(i, j) || dot(i, j); }),
              0);
}

TEST(AutoThreshold, AFinerScanIsReadWithNeighbourhoodsOfItsScale) {
    // The text above at three times the resolution: strokes 9 pixels wide
    // whose edges are blurred over two pixels on either side, halfway
    // between ink and paper.
    const auto core = [](int64_t i, int64_t j) { return in_stroke(i / 3, j / 3); };
    const auto blurred = [&](int64_t i, int64_t j) {
        return !core(i, j) && (core(i - 2, j) || core(i + 2, j) || core(i, j - 2) || core(i, j + 2));
    };
    const page input = make_page(480, 420, [&](int64_t i, int64_t j) {
        return (core(i, j) ? 60 : blurred(i, j) ? 140 : 220) + noise(i, j, 2);
    });
    const thresholded result = threshold(input);
    EXPECT_EQ(result.decided.neighbourhood, 5u);
    EXPECT_EQ(wrong_pixels(input, result, [&](int64_t i, int64_t j) { return core(i, j) || blurred(i, j); }),
              0);
}

TEST(AutoThreshold, PagesWithoutInkComeOutWhite) {
    // Noise of a few gray levels, or a gradient, is never a stroke.
    const struct {
        const char* name;
        std::function<int(int64_t, int64_t)> pixel;
    } cases[] = {
        {"blank paper at 90 %", [](int64_t i, int64_t j) { return 230 + noise(i, j, 6); }},
        {"blank paper at 80 %", [](int64_t i, int64_t j) { return 204 + noise(i, j, 10); }},
        {"a gradient",
         [](int64_t i, int64_t j) { return 120 + static_cast<int>((i + j) / 3) + noise(i, j, 2); }},
        {"flat", [](int64_t, int64_t) { return 128; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input = make_page(300, 240, c.pixel);
        const thresholded result = threshold(input);
        EXPECT_EQ(wrong_pixels(input, result, [](int64_t, int64_t) { return false; }), 0);
        EXPECT_EQ(result.decided.edge_pixels, 0u);
        EXPECT_EQ(result.decided.pair.gray_threshold, 0u);
    }
}

TEST(AutoThreshold, LightPrintOnADarkGroundComesOutDarkOnWhite) {
    const page input = make_page(
        220, 200, [](int64_t i, int64_t j) { return (in_stroke(i, j) ? 210 : 40) + noise(i, j, 2); });
    const thresholded read = threshold(input);
    EXPECT_TRUE(read.decided.inverted);
    EXPECT_EQ(wrong_pixels(input, read, in_stroke), 0);
    // Kept as it is: read alike, the ground written black, the print white.
    const thresholded kept = threshold(input, true);
    EXPECT_TRUE(kept.decided.inverted);
    EXPECT_EQ(wrong_pixels(input, kept, [](int64_t i, int64_t j) { return !in_stroke(i, j); }), 0);
}

TEST(AutoThreshold, PolarityIsReadAroundTheStrokes) {
    // Dark print in the bright third of a page whose light then falls to a
    // quarter: most of the page is darker than the strokes' edges, yet
    // around them the ink is the lesser part.
    const auto in_left_strokes = [](int64_t i, int64_t j) { return j < 100 && in_stroke(i, j); };
    const page input = make_page(300, 200, [&](int64_t i, int64_t j) {
        const int light = j < 110 ? 100 : std::max(25, 100 - static_cast<int>(j - 110) * 5 / 4);
        return (in_left_strokes(i, j) ? 60 : 220) * light / 100 + noise(i, j, 2);
    });
    const thresholded read = threshold(input);
    EXPECT_FALSE(read.decided.inverted);
    EXPECT_EQ(wrong_pixels(input, read, in_left_strokes), 0);
}

TEST(AutoThreshold, StrokesUnderHeavyNoiseAreFound) {
    // Noise of +-24 gray levels, over half the ink's contrast with the
    // paper: 3 x 3 neighbourhoods of the page itself find next to no edge;
    // those of the page smoothed find the strokes, one in every 32 columns.
    const auto in_sparse_stroke = [](int64_t i, int64_t j) { return in_stroke(i, j) && j % 32 < 8; };
    const page input = make_page(320, 240, [&](int64_t i, int64_t j) {
        return (in_sparse_stroke(i, j) ? 90 : 170) + noise(i, j, 24);
    });
    const thresholded result = threshold(input);
    int64_t strokes = 0, missed = 0, paper = 0, black_paper = 0;
    for (int64_t i = 0; i < input.height; ++i) {
        for (int64_t j = 0; j < input.width; ++j) {
            const bool black = result.bytes[static_cast<size_t>(i * input.width + j)] == 0;
            if (in_sparse_stroke(i, j)) {
                ++strokes;
                missed += !black;
            } else {
                ++paper;
                black_paper += black;
            }
        }
    }
    EXPECT_FALSE(result.decided.inverted);
    EXPECT_LT(missed, strokes / 20);
    // The smoothing blurs a stroke's edges by a pixel either side.
    EXPECT_LT(black_paper, paper / 20);
}

TEST(AutoThreshold, ALevelOfNoiseDoesNotMoveTheResult) {
    // Strokes of three darknesses under falling light, and the same page with
    // every pixel one gray level up or down.
    const auto pixel = [](int64_t i, int64_t j) {
        const int ink = 40 + 50 * static_cast<int>((i / 24) % 3);
        return (in_stroke(i, j) ? ink : 225) - static_cast<int>(i / 10) + noise(i, j, 3);
    };
    const page input = make_page(240, 240, pixel);
    const page moved =
        make_page(240, 240, [&](int64_t i, int64_t j) { return pixel(i, j) + noise(i, j, 1, 7); });
    const thresholded before = threshold(input);
    const thresholded after = threshold(moved);
    EXPECT_EQ(wrong_pixels(input, before, in_stroke), 0);
    EXPECT_EQ(wrong_pixels(moved, after, in_stroke), 0);
}

TEST(AutoThreshold, SameResultInBothLayoutsOnAnyThreadCount) {
    const page input = make_page(173, 131, [](int64_t i, int64_t j) {
        return (in_stroke(i, j) || (i * j) % 97 == 0 ? 50 : 200) + noise(i, j, 20);
    });
    const thresholded one = threshold(input, false, 1);
    for (const int threads : {0, 2, 7}) {
        EXPECT_EQ(threshold(input, false, threads).bytes, one.bytes) << threads << " threads";
    }
    // Packed: a set bit is white, the spare bits 0.
    const int64_t row_bytes = (input.width + 7) / 8;
    std::vector<uint8_t> bits(static_cast<size_t>(row_bytes * input.height), 0xA5);
    ASSERT_EQ(threshold_auto({input.pixels.data(), input.width, input.width, input.height}, 50, false, 1,
                             {bits.data(), row_bytes, bilevel_layout::packed_bits}),
              status::ok);
    for (int64_t i = 0; i < input.height; ++i) {
        for (int64_t j = 0; j < row_bytes * 8; ++j) {
            const bool white = bits[static_cast<size_t>(i * row_bytes + j / 8)] & (0x80 >> (j % 8));
            const bool expected =
                j < input.width && one.bytes[static_cast<size_t>(i * input.width + j)] == 255;
            ASSERT_EQ(white, expected) << "row " << i << ", column " << j;
        }
    }
}

TEST(AutoThreshold, AreasAndSpecksAcrossBandsAreReadWhole) {
    // On many threads the bands are a few rows high, and the inside of a
    // tall block, specks of two pixels one above the other and dots of
    // 3 x 3 go on across them: each is read as a whole all the same.
    const auto block = [](int64_t i, int64_t j) { return i >= 20 && i < 300 && j >= 60 && j < 150; };
    const auto speck = [](int64_t i, int64_t j) {
        return i > 24 && i % 24 >= 20 && i % 24 < 22 && j % 16 == 4;
    };
    const auto dot = [](int64_t i, int64_t j) { return i % 24 < 3 && j % 32 >= 20 && j % 32 < 23; };
    const auto text = [&](int64_t i, int64_t j) { return in_stroke(i, j) || dot(i, j); };
    const struct {
        const char* name;
        std::function<bool(int64_t, int64_t)> ink;
        std::function<bool(int64_t, int64_t)> kept;
    } cases[] = {
        {"a tall block", block, block},
        {"specks and dots", [&](int64_t i, int64_t j) { return text(i, j) || speck(i, j); }, text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input = make_page(
            420, 320, [&](int64_t i, int64_t j) { return (c.ink(i, j) ? 30 : 215) + noise(i, j, 2); });
        const thresholded one = threshold(input);
        EXPECT_EQ(wrong_pixels(input, one, c.kept), 0);
        for (const int threads : {2, 3, 8, 29, 64}) {
            EXPECT_EQ(threshold(input, false, threads).bytes, one.bytes) << threads << " threads";
        }
    }
}

TEST(AutoThreshold, RefusesWhatItCannotRead) {
    const uint8_t pixel = 200;
    uint8_t out = 0;
    const gray_pixels one = {&pixel, 1, 1, 1};
    const bilevel_pixels output = {&out, 1, bilevel_layout::bytes};
    EXPECT_EQ(threshold_auto({nullptr, 1, 1, 1}, 50, false, 1, output), status::no_pixel);
    EXPECT_EQ(threshold_auto({&pixel, 1, 0, 1}, 50, false, 1, output), status::no_pixel);
    EXPECT_EQ(threshold_auto(one, 50, false, 1, {nullptr, 1, bilevel_layout::bytes}), status::no_output);
    EXPECT_EQ(threshold_auto(one, min_tile_size - 1, false, 1, output), status::tile_size_out_of_range);
    EXPECT_EQ(threshold_auto(one, max_tile_size + 1, false, 1, output), status::tile_size_out_of_range);
    EXPECT_EQ(threshold_auto(one, 50, false, max_threads + 1, output), status::thread_count_out_of_range);
    // One pixel: nothing stands out, white.
    EXPECT_EQ(threshold_auto(one, 50, false, 1, output), status::ok);
    EXPECT_EQ(out, 255);
}

}  // namespace
