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

TEST(NormalizeBackground, FallingLightUnderTextComesOutFlat) {
    // Light falling along the scan lines, L(j) = 2 * (80 + j), and across
    // both axes, L(i, j) = 128 + i + j, under text-like strokes at half the
    // light. Each cell's paper is its brightest 2 x 2 square, a cell or so
    // up the slope of its centre, and the closing shifts it by a cell more
    // each way; what is left is a small, even tilt: the paper comes out
    // within a few gray levels of one level, and the ink at about half of it.
    const struct {
        const char* name;
        int64_t width, height;
        std::function<int64_t(int64_t, int64_t)> light;
    } cases[] = {
        {"along the scan lines", 32, 24, [](int64_t, int64_t j) { return 2 * (80 + j); }},
        {"across both axes", 32, 32, [](int64_t i, int64_t j) { return 128 + i + j; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input = make_page(c.width, c.height, [&](int64_t i, int64_t j) {
            return static_cast<uint8_t>(stroke(i, j) ? c.light(i, j) / 2 : c.light(i, j));
        });
        const std::vector<uint8_t> output = normalized(input, 8);
        // Two cells from the page's edges, where the closing has all its
        // neighbours.
        const auto inside = [&](int64_t i, int64_t j) {
            return i >= 6 && i < c.height - 6 && j >= 6 && j < c.width - 6;
        };
        const std::vector<uint8_t> paper = levels_where(
            input, output, [&](int64_t i, int64_t j) { return inside(i, j) && !stroke(i, j); }, true);
        const std::vector<uint8_t> ink = levels_where(
            input, output, [&](int64_t i, int64_t j) { return inside(i, j) && stroke(i, j); }, true);
        const auto [paper_low, paper_high] = std::minmax_element(paper.begin(), paper.end());
        const auto [ink_low, ink_high] = std::minmax_element(ink.begin(), ink.end());
        EXPECT_LE(*paper_high - *paper_low, 6);
        EXPECT_GE(*ink_low, *paper_low / 2 - 4);
        EXPECT_LE(*ink_high, *paper_high / 2 + 4);
    }
}

TEST(NormalizeBackground, DarkAreasTakeTheirBackgroundByWidthDarknessAndPlace) {
    // Paper 200, tiles of 24 (cells of 3 pixels), a 96 x 96 page.
    const auto in_square = [](int64_t first, int64_t end) {
        return [=](int64_t i, int64_t j) { return i >= first && i < end && j >= first && j < end; };
    };
    const auto band_at_right = [](int64_t i, int64_t j) { return j >= 80 && i >= 0; };
    const auto rim = [](int64_t, int64_t j) { return j >= 40 && j < 52; };
    const struct {
        const char* name;
        std::function<bool(int64_t, int64_t)> dark;
        uint8_t level;
        int lowest, highest;  // what the dark area comes out as
    } cases[] = {
        // Solid ink, darker than 0.4 times the paper beside it, wider than
        // the closing: it takes the paper around it and stays as it was.
        {"solid ink", in_square(36, 60), 40, 36, 44},
        // A rim 12 pixels wide, wider than the closing, at half the paper:
        // it is followed, and comes out as paper (nearly: the cell on its
        // far edge holds paper, and the smoothing takes a little of it in).
        {"a stain's rim", rim, 100, 180, 255},
        // Dark as ink, but reaching the page's edge: the spine of a book,
        // a shadow, evened out as well.
        {"a dark band at the edge", band_at_right, 20, 190, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input =
            make_page(96, 96, [&](int64_t i, int64_t j) { return c.dark(i, j) ? c.level : uint8_t{200}; });
        const std::vector<uint8_t> output = normalized(input, 24);
        // Four pixels inside the dark area: its edge, where the background is
        // interpolated from both sides, comes out in between.
        const auto well_inside = [&](int64_t i, int64_t j) {
            for (const int64_t di : {-4, 0, 4}) {
                for (const int64_t dj : {-4, 0, 4}) {
                    const int64_t ni = std::clamp<int64_t>(i + di, 0, 95),
                                  nj = std::clamp<int64_t>(j + dj, 0, 95);
                    if (!c.dark(ni, nj)) {
                        return false;
                    }
                }
            }
            return true;
        };
        const std::vector<uint8_t> dark = levels_where(input, output, well_inside, true);
        const auto [low, high] = std::minmax_element(dark.begin(), dark.end());
        EXPECT_GE(*low, c.lowest);
        EXPECT_LE(*high, c.highest);
        // The paper away from the dark area keeps its level.
        EXPECT_EQ(output[5 * 96 + 5], 200);
    }
    // Strokes two pixels wide, narrower than the closing, over the rim stay
    // ink: the rim is the background they are read against.
    const auto strokes = [](int64_t i, int64_t j) { return i % 8 < 2 && j >= 20 && j < 70; };
    const page written = make_page(96, 96, [&](int64_t i, int64_t j) {
        const int64_t paper = rim(i, j) ? 100 : 200;
        return static_cast<uint8_t>(strokes(i, j) ? paper / 5 : paper);
    });
    const std::vector<uint8_t> output = normalized(written, 24);
    const std::vector<uint8_t> ink = levels_where(written, output, strokes, true);
    EXPECT_LE(*std::max_element(ink.begin(), ink.end()), 80);
}

TEST(NormalizeBackground, SameResultForEveryThreadCountAndStride) {
    // A page with falling light, grain, text, a dark blot and a book's
    // spine with a hard edge, at sizes that leave partial bands and tiles
    // of unequal size.
    const std::vector<uint8_t> noise = random_bytes(301 * 217, 7);
    const page input = make_page(301, 217, [&](int64_t i, int64_t j) {
        const int64_t light = 250 - (i * 120) / 217 - (j * 60) / 301;
        const int64_t grain = noise[static_cast<size_t>(i * 301 + j)] % 9;
        const bool blot = (i - 120) * (i - 120) + (j - 80) * (j - 80) < 900;
        if (j >= 263) {
            return static_cast<uint8_t>(light / 4 + grain);
        }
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

TEST(NormalizeBackground, MirroredPageOfWholeCellsGivesTheMirroredOutput) {
    // Light rising across and down, grain, text and a blot of ink. Where
    // the page is whole cells, nothing depends on which way round it was
    // scanned: the background extrapolated before the first cell's centre
    // is the mirror of the one past the last, and every weight between two
    // centres is rounded the same from either end. (A cell's paper pairs
    // its scan lines from its first, so that only cells of 3 or of an even
    // height pair them the same either way up.)
    const struct {
        int32_t tile;  // cells of 3, 4 and 20 pixels
        int64_t width, height;
    } cases[] = {{24, 63, 45}, {64, 64, 48}, {320, 100, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tile " << c.tile);
        const std::vector<uint8_t> noise = random_bytes(static_cast<size_t>(c.width * c.height), 11);
        const page input = make_page(c.width, c.height, [&](int64_t i, int64_t j) {
            const int64_t light = 90 + (i * 110) / c.height + (j * 50) / c.width;
            const int64_t grain = noise[static_cast<size_t>(i * c.width + j)] % 5;
            const bool blot = i > c.height / 3 && i < c.height / 2 && j > c.width / 4 && j < c.width / 2;
            return static_cast<uint8_t>(stroke(i, j) || blot ? light / 6 + grain : light - grain);
        });
        const auto mirrored = [&](const std::vector<uint8_t>& pixels, bool across) {
            std::vector<uint8_t> turned(pixels.size());
            for (int64_t i = 0; i < c.height; ++i) {
                for (int64_t j = 0; j < c.width; ++j) {
                    const int64_t from =
                        across ? i * c.width + (c.width - 1 - j) : (c.height - 1 - i) * c.width + j;
                    turned[static_cast<size_t>(i * c.width + j)] = pixels[static_cast<size_t>(from)];
                }
            }
            return turned;
        };
        const std::vector<uint8_t> output = normalized(input, c.tile);
        for (const bool across : {true, false}) {
            const page turned{c.width, c.height, mirrored(input.pixels, across)};
            EXPECT_EQ(mirrored(normalized(turned, c.tile), across), output) << (across ? "across" : "down");
        }
    }
}

TEST(NormalizeBackground, BetweenCellCentresTheWeightsAreRoundedHalvesUpwards) {
    // Five cells of 256 pixels (tiles of 4088), their paper rising by 16
    // a cell from 128: by a sixteenth a column. Cells 2 and 3, at 160 and
    // 176, keep their paper through the closing and the smoothing, and
    // their centres lie at columns 639.5 and 895.5: column j between them
    // is exactly half a 256th past a whole one, rounded up, and its
    // background is 2560 + (j - 639) = 1921 + j sixteenths. The brightest
    // paper is 192, so a pixel v there comes out at v * 3072 / (1921 + j),
    // rounded.
    const page input =
        make_page(1280, 8, [](int64_t, int64_t j) { return static_cast<uint8_t>(128 + j / 256 * 16); });
    const std::vector<uint8_t> output = normalized(input, 4088);
    for (int64_t j = 640; j < 896; ++j) {
        const int v = input.pixels[static_cast<size_t>(j)];
        const float scaled = static_cast<float>(v * 3072) / static_cast<float>(1921 + j) + 0.5f;
        ASSERT_EQ(output[static_cast<size_t>(4 * 1280 + j)], static_cast<uint8_t>(scaled)) << "column " << j;
    }
}

TEST(NormalizeBackground, ABarSurvivesTheClosingWhenItCoversThreeWholeCells) {
    // Paper 200 with a bar at 100 (dark, but not ink) from top to bottom.
    // Covering three whole cells, the bar survives the closing and is
    // evened out; covering two and parts of others, it is mostly taken out
    // as a stroke would be and stays darker than the paper. Cells are
    // max(3, round(tile / 16)) pixels, as many along a side as its length
    // over that, rounded, cell k beginning at column width * k / count.
    const struct {
        const char* name;
        int32_t tile;
        int64_t width;
        int64_t first, end;  // the bar's columns
        bool survives;
    } cases[] = {
        {"cells of 3 at the smallest tile", 8, 60, 21, 30, true},
        {"cells of 3, one column short", 8, 60, 21, 29, false},
        {"cells of 4 at a tile of 56", 56, 60, 20, 32, true},
        {"cells of 4 hold 9 columns only partly", 56, 60, 21, 30, false},
        {"cells of 3 at a tile of 55", 55, 60, 21, 30, true},
        // 62 / 3 rounds to 21 cells: cell 7 begins at 20, cell 10 at 29.
        {"62 columns in 21 cells", 24, 62, 20, 29, true},
        {"62 columns in 21 cells, one column later", 24, 62, 21, 30, false},
        // 61 / 3 rounds to 20 cells, not up to 21: cell 7 begins at 21,
        // cell 10 at 30.
        {"61 columns in 20 cells", 24, 61, 21, 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input = make_page(c.width, 30, [&](int64_t, int64_t j) {
            return static_cast<uint8_t>(j >= c.first && j < c.end ? 100 : 200);
        });
        const std::vector<uint8_t> output = normalized(input, c.tile);
        const int64_t middle = (c.first + c.end) / 2;
        const uint8_t level = output[static_cast<size_t>(15 * c.width + middle)];
        if (c.survives) {
            EXPECT_GE(level, 190);
        } else {
            EXPECT_LE(level, 150);
        }
    }
}

TEST(NormalizeBackground, AShallowDipLevelWithThePaperOnBothSidesIsATextLine) {
    // Paper 200 with a band across the page from row 30 (cells of 3
    // pixels), as a blurred line of text whose cells hold no paper, and
    // the paper below it of one level, or a checkerboard of two. Where the
    // cells are a sixteenth of the tile, a band within 1 / 8 of the paper
    // above and below it, the two within 1 / 16 of each other, takes the
    // darker as its background, found within 4 cells on either side; a
    // deeper band, one between paper of more different levels, or any band
    // on a tile whose cells are wider than a sixteenth, is evened out.
    const struct {
        const char* name;
        int32_t tile;
        int64_t band_rows;
        int band;
        int below, below_checker;  // the paper below the band
        int middle;                // what the band's middle comes out as
    } cases[] = {
        {"shallow, level paper, cells a sixteenth", 50, 9, 180, 200, 200, 180},
        {"deeper than an eighth", 50, 9, 170, 200, 200, 200},
        {"paper below darker by more than a sixteenth", 50, 9, 180, 186, 186, 200},
        {"cells of 3 wider than a sixteenth of the tile", 24, 9, 180, 200, 200, 200},
        // 212 / 213 squares are 212.5: 16 (212.5 - 200) is 200 exactly. The
        // band's background is 200, the page's brightest paper 212.5:
        // 180 * 212.5 / 200 = 191.25.
        {"paper below brighter by exactly a sixteenth", 50, 9, 180, 212, 213, 191},
        {"paper below brighter by more than a sixteenth", 50, 9, 180, 213, 213, 213},
        // Seven cells high: only the middle one has paper within 4 cells on
        // both sides. Smoothed with the band's cells beside it, its
        // background is (180 + 2 * 200 + 180) / 4 = 190: 180 * 200 / 190.
        {"a band seven cells high", 50, 21, 180, 200, 200, 189},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input = make_page(60, 90, [&](int64_t i, int64_t j) {
            const int64_t end = 30 + c.band_rows;
            return static_cast<uint8_t>(i < 30        ? 200
                                        : i < end     ? c.band
                                        : (i + j) % 2 ? c.below_checker
                                                      : c.below);
        });
        const int64_t middle = 30 + c.band_rows / 2;
        EXPECT_EQ(normalized(input, c.tile)[static_cast<size_t>(middle * 60 + 30)], c.middle);
    }
}

TEST(NormalizeBackground, InkIsDarkerThanExactlyTwoFifthsOfThePaperBesideIt) {
    // Paper 200 around a square 30 pixels across (ten cells of 3). Below 80
    // it is ink, takes the paper around it and stays as dark as it was; at
    // 80 exactly it is a wide dark feature, evened out. A square at 80
    // inside a ring of ink is reached only once the ring has filled, and
    // then it is no more ink than beside the paper.
    const auto square = [](int64_t i, int64_t j) { return i >= 45 && i < 75 && j >= 45 && j < 75; };
    const auto ring = [&](int64_t i, int64_t j) {
        return i >= 27 && i < 93 && j >= 27 && j < 93 && !square(i, j);
    };
    const struct {
        const char* name;
        uint8_t level, ring_level;
        int lowest, highest;  // what the square comes out as
    } cases[] = {
        {"just darker than the ratio", 79, 200, 75, 83},
        {"at the ratio", 80, 200, 190, 255},
        {"at the ratio inside ink", 80, 40, 190, 255},
        {"just darker than the ratio inside ink", 79, 40, 75, 83},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input = make_page(120, 120, [&](int64_t i, int64_t j) {
            return square(i, j) ? c.level : ring(i, j) ? c.ring_level : uint8_t{200};
        });
        const std::vector<uint8_t> output = normalized(input, 24);
        const auto well_inside = [&](int64_t i, int64_t j) { return i >= 54 && i < 66 && j >= 54 && j < 66; };
        const std::vector<uint8_t> levels = levels_where(input, output, well_inside, true);
        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        EXPECT_GE(*low, c.lowest);
        EXPECT_LE(*high, c.highest);
    }
}

TEST(NormalizeBackground, InkReachingAnyEdgeOfThePageIsEvenedOut) {
    // A block at 20 on paper 200, 16 pixels deep from one edge and clear of
    // the other three: a shadow or a spine, whichever edge it is on.
    const auto across_the_middle = [](int64_t k) { return k >= 24 && k < 72; };
    const struct {
        const char* name;
        std::function<bool(int64_t, int64_t)> block;
        int64_t paper_i, paper_j;  // a pixel far from it
    } cases[] = {
        {"top", [&](int64_t i, int64_t j) { return i < 16 && across_the_middle(j); }, 80, 48},
        {"bottom", [&](int64_t i, int64_t j) { return i >= 80 && across_the_middle(j); }, 10, 48},
        {"left", [&](int64_t i, int64_t j) { return j < 16 && across_the_middle(i); }, 48, 80},
        {"right", [&](int64_t i, int64_t j) { return j >= 80 && across_the_middle(i); }, 48, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input = make_page(
            96, 96, [&](int64_t i, int64_t j) { return c.block(i, j) ? uint8_t{20} : uint8_t{200}; });
        const std::vector<uint8_t> output = normalized(input, 24);
        const auto well_inside = [&](int64_t i, int64_t j) {
            const auto clamped = [](int64_t k) { return std::clamp<int64_t>(k, 0, 95); };
            return c.block(i, j) && c.block(clamped(i - 5), j) && c.block(clamped(i + 5), j) &&
                   c.block(i, clamped(j - 5)) && c.block(i, clamped(j + 5));
        };
        const std::vector<uint8_t> block = levels_where(input, output, well_inside, true);
        EXPECT_GE(*std::min_element(block.begin(), block.end()), 190);
        EXPECT_EQ(output[static_cast<size_t>(c.paper_i * 96 + c.paper_j)], 200);
    }
}

TEST(NormalizeBackground, LightPrintOnADarkGroundIsEvenedOutAsItsNegative) {
    // A block of white text on black, under falling light: the ground is
    // the paper, so the result is the negative of the dark-on-light page's,
    // on every thread count and in place; taken the other way, the text
    // would be the paper and the edges of its strokes would come out as
    // text.
    const auto positive = [](int64_t i, int64_t j) {
        const int64_t light = 250 - (i * 40) / 120 - (j * 20) / 160;
        const bool in_text = i >= 30 && i < 90 && j >= 30 && j < 130;
        return static_cast<uint8_t>(in_text && stroke(i, j) ? light / 5 : light);
    };
    const page dark_on_light = make_page(160, 120, positive);
    const page light_on_dark =
        make_page(160, 120, [&](int64_t i, int64_t j) { return static_cast<uint8_t>(255 - positive(i, j)); });
    for (const int32_t tile : {24, 50}) {
        SCOPED_TRACE(testing::Message() << "tile " << tile);
        std::vector<uint8_t> expected = normalized(dark_on_light, tile);
        for (uint8_t& level : expected) {
            level = static_cast<uint8_t>(255 - level);
        }
        for (const int threads : {1, 3, 16}) {
            ASSERT_EQ(normalized(light_on_dark, tile, threads), expected) << threads << " threads";
        }
        std::vector<uint8_t> in_place = light_on_dark.pixels;
        ASSERT_EQ(normalize_background({in_place.data(), 160, 160, 120}, tile, 2, in_place.data(), 160),
                  status::ok);
        ASSERT_EQ(in_place, expected);
    }
}

TEST(NormalizeBackground, AHardEdgedShadowComesOutAsPaperRightUpToItsEdge) {
    // Paper 200 and, from a hard edge to the page's edge, a shadow at 40 (a
    // book's spine), the edge at each place within a cell of 3, across the
    // scan lines and along them. The shadow comes out as paper up to its
    // first pixel, with no dark line along the edge; the paper beside it
    // may come out brighter, but never darker, and two cells away it keeps
    // its level.
    for (const int64_t edge : {60, 61, 62}) {
        for (const bool across : {true, false}) {
            SCOPED_TRACE(testing::Message() << "edge at " << edge << (across ? ", across" : ", along"));
            const auto in_shadow = [&](int64_t i, int64_t j) { return (across ? j : i) >= edge; };
            const page input = make_page(
                96, 96, [&](int64_t i, int64_t j) { return in_shadow(i, j) ? uint8_t{40} : uint8_t{200}; });
            const std::vector<uint8_t> output = normalized(input, 24);
            const std::vector<uint8_t> shadow = levels_where(input, output, in_shadow, true);
            const auto [low, high] = std::minmax_element(shadow.begin(), shadow.end());
            EXPECT_GE(*low, 196);
            EXPECT_LE(*high, 204);
            const std::vector<uint8_t> paper = levels_where(input, output, in_shadow, false);
            EXPECT_GE(*std::min_element(paper.begin(), paper.end()), 200);
            const std::vector<uint8_t> far = levels_where(
                input, output, [&](int64_t i, int64_t j) { return (across ? j : i) < edge - 6; }, true);
            EXPECT_EQ(*std::max_element(far.begin(), far.end()), 200);
        }
    }
}

TEST(NormalizeBackground, AHardEdgeIsADropToLessThanHalfThePaper) {
    // Paper 200 on the left, from column 48 (a cell boundary, cells of 3)
    // a darker level to the page's edge. At exactly half, 100, the step is
    // soft: the cells on either side of it are smoothed into each other,
    // (200 + 2 * 200 + 100) / 4 and (200 + 2 * 100 + 100) / 4, and column
    // 48, 171 / 256 of the way between their centres, has a background of
    // 2266 sixteenths: 100 * 3200 / 2266 = 141. At 99 it is a hard edge:
    // column 48 is the shadow's paper, 200.
    const struct {
        uint8_t level;
        uint8_t first_column;  // what column 48 comes out as
    } cases[] = {{100, 141}, {99, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << int{c.level});
        const page input =
            make_page(96, 48, [&](int64_t, int64_t j) { return j < 48 ? uint8_t{200} : c.level; });
        EXPECT_EQ(normalized(input, 24)[24 * 96 + 48], c.first_column);
    }
}

TEST(NormalizeBackground, BesideAHardEdgeAPixelIsTheShadowsPaperWithinFiveQuartersOfIt) {
    // Paper 200 with a shadow from column 60 to the page's edge, cells of
    // 3, and the paper's last column, 59, darker. Beside the edge, a pixel
    // within 5 / 4 of the shadow's paper, a shadow of at least 8 gray
    // levels, is that paper and comes out at 200; any other is read
    // against the background interpolated across the edge, some 140 gray
    // levels at column 59, and comes out dark.
    const struct {
        uint8_t shadow, last_column;
        bool paper;
    } cases[] = {
        {40, 50, true},  // 4 * 50 = 5 * 40
        {40, 51, false},
        {8, 10, true},  // the faintest shadow with paper of its own
        {7, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "shadow " << int{c.shadow} << ", column 59 at " << int{c.last_column});
        const page input = make_page(96, 96, [&](int64_t, int64_t j) {
            return j < 59 ? uint8_t{200} : j == 59 ? c.last_column : c.shadow;
        });
        const uint8_t level = normalized(input, 24)[48 * 96 + 59];
        if (c.paper) {
            EXPECT_EQ(level, 200);
        } else {
            EXPECT_LT(level, 100);
        }
    }
}

TEST(NormalizeBackground, ABackgroundDarkerThanOneGrayLevelIsReadAsOne) {
    // Paper 200, and from column 60 black with a pixel at 1 in the middle
    // of each cell of 3: those cells' paper is a quarter of a gray level.
    // The background stops at one gray level, so the pixels at 1 come out
    // at 200 and the black stays black.
    const auto speck = [](int64_t i, int64_t j) { return i % 3 == 1 && j % 3 == 1; };
    const page input = make_page(96, 48, [&](int64_t i, int64_t j) {
        return static_cast<uint8_t>(j < 60 ? 200 : speck(i, j) ? 1 : 0);
    });
    const std::vector<uint8_t> output = normalized(input, 24);
    for (int64_t i = 0; i < 48; ++i) {
        for (int64_t j = 72; j < 96; ++j) {
            ASSERT_EQ(output[static_cast<size_t>(i * 96 + j)], speck(i, j) ? 200 : 0)
                << "scan line " << i << ", column " << j;
        }
    }
}

TEST(NormalizeBackground, InkTakesTheRoundedMeanOfThePaperAroundIt) {
    // A strip of ink at 40, three cells of 3 high, on paper 200 (3200
    // sixteenths), and in its middle row one cell at 80 (1280): ink only
    // beside a fill above 2.5 * 1280 = 3200. The strip fills from its
    // edges: its top and bottom rows from the paper beside them, then its
    // middle row from those. One cell of the paper above is 200.75 (3212),
    // three cells to the right of the one at 80: the top row's cells below
    // it and beside that take 3204, and the middle row's cell right of the
    // one at 80 the mean of 3 + 3 fills, 19204 / 6 = 3200.67, rounded to
    // 3201. The cell at 80 is then ink and stays at 80. Four cells to the
    // right, the paper is too far to lift that mean; the cell at 80 is
    // then no ink, keeps its own paper, and comes out lighter.
    const struct {
        int64_t lighter_cell;  // the cell column of the paper at 200.75
        bool ink;
    } cases[] = {{23, true}, {24, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "paper at 200.75 above cell column " << c.lighter_cell);
        const page input = make_page(120, 60, [&](int64_t i, int64_t j) {
            const int64_t row = i / 3, column = j / 3;
            if (row >= 8 && row <= 10 && column >= 5 && column <= 34) {
                return static_cast<uint8_t>(row == 9 && column == 20 ? 80 : 40);
            }
            // Three pixels of a 2 x 2 square at 201.
            const bool lighter = row == 7 && column == c.lighter_cell && i % 3 + j % 3 < 2;
            return static_cast<uint8_t>(lighter ? 201 : 200);
        });
        const uint8_t level = normalized(input, 24)[28 * 120 + 61];
        if (c.ink) {
            EXPECT_EQ(level, 80);
        } else {
            EXPECT_GE(level, 90);
        }
    }
}

TEST(NormalizeBackground, APageIsItsNegativeWhenItsDarkGroundCoversMoreThanHalfOfIt) {
    // A 32 x 8 page in cells of 4 (tiles of 56): 8 x 2 cells. A ground at
    // 50, reaching the page's edge, on the left 8 cells, exactly half of
    // them: the page is dark on light, the ground a shadow, and all of it
    // comes out at the paper's 200. On 9 cells it is light on dark: the
    // ground is the paper, and all of it comes out at 50.
    const struct {
        const char* name;
        bool one_more_cell;
        uint8_t level;
    } cases[] = {{"half the cells", false, 200}, {"one cell more", true, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const page input = make_page(32, 8, [&](int64_t i, int64_t j) {
            const bool ground = j < 16 || (c.one_more_cell && i < 4 && j < 20);
            return ground ? uint8_t{50} : uint8_t{200};
        });
        const std::vector<uint8_t> output = normalized(input, 56);
        EXPECT_EQ(output[6 * 32 + 2], c.level);
        EXPECT_EQ(output[6 * 32 + 29], c.level);
    }
}

TEST(NormalizeBackground, UnderEvenDimLightPixelsAreScaledAndRoundedToTheNearest) {
    // The left half's paper at 200, the right half's at 150 with single
    // dark pixels on it, too small to change any cell's paper. Far from the
    // step the background is exactly 150, and a pixel v becomes
    // v * 200 / 150 rounded to the nearest: 101 -> 134.67 -> 135,
    // 100 -> 133.33 -> 133, 150 -> 200.
    const auto speck = [](int64_t i, int64_t j) { return i % 6 == 3 && j % 6 == 3; };
    const page input = make_page(96, 48, [&](int64_t i, int64_t j) {
        return static_cast<uint8_t>(j < 48 ? 200 : !speck(i, j) ? 150 : j % 12 == 3 ? 101 : 100);
    });
    const std::vector<uint8_t> output = normalized(input, 24);
    for (int64_t i = 0; i < 48; ++i) {
        for (int64_t j = 66; j < 96; ++j) {
            const uint8_t expected = !speck(i, j) ? 200 : j % 12 == 3 ? 135 : 133;
            ASSERT_EQ(output[static_cast<size_t>(i * 96 + j)], expected)
                << "scan line " << i << ", column " << j;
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
