// The fast path for region sizes up to 257 (16-bit column sums, vector
// prefix sums, mean bins by a reciprocal, classification 32 pixels at a
// time) and above (32-bit column sums, window sums carried in doubles) held
// against the general window sums and the direct computation, on random
// images of odd shapes and on the inputs at its limits.
#include "narrow_windows.h"
#include <entrosplit/freeimage.h>
#include "broad_windows.h"
#include "engine_passes.h"
#include "lane_vectors.h"
#include "test_bitmaps.h"
#include "window_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace entrosplit;
using namespace entrosplit::detail;

namespace {

struct test_image {
    std::string name;
    int width;
    int height;
    std::vector<uint8_t> pixels;
};

std::vector<uint8_t> pattern(int width, int height, uint8_t (*value)(int i, int j)) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            pixels.push_back(value(i, j));
        }
    }
    return pixels;
}

// Random images whose widths fall either side of the 8-pixel blocks, the
// 16-pixel steps and 32-pixel chunks, two wider than the broad path's
// smallest windows (one of them a single scan line), one as wide as the
// columns that window's first sum takes once, and the adversarial ones:
// all 0, all 255 (every window sum at 255 * area, the top of the
// reciprocal's range), stripes one pixel wide (sums on bin edges), a
// checkerboard and one pixel above a constant.
std::vector<test_image> test_images() {
    const std::vector<std::pair<int, int>> random_shapes = {
        {1, 1},  {7, 3},  {8, 5},  {15, 6},  {16, 3}, {17, 5},  {31, 4},  {32, 9}, {33, 2},
        {47, 4}, {65, 7}, {97, 5}, {100, 3}, {3, 40}, {301, 4}, {301, 1}, {256, 3}};
    std::vector<test_image> images;
    uint32_t seed = 2100;
    for (const auto& [width, height] : random_shapes) {
        images.push_back({"random " + std::to_string(width) + " x " + std::to_string(height), width, height,
                          random_bytes(static_cast<size_t>(width * height), seed++)});
    }
    images.push_back({"all 0", 37, 11, std::vector<uint8_t>(37 * 11, 0)});
    images.push_back({"all 255", 37, 11, std::vector<uint8_t>(37 * 11, 255)});
    images.push_back(
        {"column stripes", 45, 9, pattern(45, 9, [](int, int j) -> uint8_t { return j % 2 ? 255 : 0; })});
    images.push_back(
        {"row stripes", 13, 20, pattern(13, 20, [](int i, int) -> uint8_t { return i % 2 ? 255 : 0; })});
    images.push_back({"checkerboard", 35, 13,
                      pattern(35, 13, [](int i, int j) -> uint8_t { return (i + j) % 2 ? 255 : 0; })});
    // Every window that holds the one brighter pixel sums just above 100 *
    // area: a mean threshold of 100 splits the sums by a few units.
    images.push_back({"one pixel above the rest", 70, 9,
                      pattern(70, 9, [](int i, int j) -> uint8_t { return i == 4 && j == 33 ? 101 : 100; })});
    // Chunks of 32 constant but for one pixel, brighter in one image and
    // darker in the other, at a different column of each chunk: their bin
    // ranges are narrow, and the second pass must still find that pixel.
    images.push_back({"one brighter pixel a chunk", 101, 7, pattern(101, 7, [](int i, int j) -> uint8_t {
                          return j % 32 == (i * 7 + j / 32 * 5) % 32 ? 101 : 100;
                      })});
    images.push_back({"one darker pixel a chunk", 99, 6, pattern(99, 6, [](int i, int j) -> uint8_t {
                          return j % 32 == (i * 11 + j / 32 * 3) % 32 ? 40 : 200;
                      })});
    // Dark bands between bright ones, with specks in the first two: over
    // several hundred columns the broad windows' bins climb across the
    // edges, so the bin ranges of its chunks differ (some all below a mean
    // threshold, some all above it, some across it), and on the broad path
    // chunks that need sums, and the last few pixels, follow runs of
    // chunks that need none.
    images.push_back({"bright, dark, bright, dark", 701, 5, pattern(701, 5, [](int i, int j) -> uint8_t {
                          const bool dark = j / 250 == 1 || j >= 680;
                          if (j < 500 && (i * 131 + j * 17) % 97 == 0) {
                              return dark ? 250 : 5;
                          }
                          return dark ? 30 : 220;
                      })});
    return images;
}

// 227 and 252 among them: sizes whose bins need the double reciprocal.
const std::vector<int32_t> narrow_sizes = {1,  2,  3,  4,  5,   7,   8,   9,   15,  16, 17,
                                           31, 32, 33, 51, 100, 227, 252, 255, 256, 257};

scan_lines view_of(const test_image& image) {
    return {image.pixels.data(), image.width, image.width, image.height};
}

// Sizes of the broad path: just past the narrow one, past the width and
// height of every test image, and at the largest window.
const std::vector<int32_t> broad_sizes = {258, 259, 300, 1000, 2901, 2902, 4080, 4081, 65535};

// The window sums of scan line rows.next_row from the column sums either
// path keeps, padded[2 + c] for column c, the window of column j taking
// columns j - 1 ... j + n - 2, clamped; then on to the next scan line, as
// the paths' own steps slide.
template <typename rows_type, typename sum>
void next_sums_of_columns(rows_type& rows, sum* sums) {
    const int64_t width = rows.image.width;
    const auto* columns = rows.padded.get() + 2;
    const auto column = [&](int64_t c) { return sum{columns[std::clamp<int64_t>(c, 0, width - 1)]}; };
    sum window = 0;
    for (int64_t c = -1; c <= rows.region_size - 2; ++c) {
        window += column(c);
    }
    for (int64_t j = 0; j < width; ++j) {
        sums[j] = window;
        window = window + column(j + rows.region_size - 1) - column(j - 1);
    }
    slide_column_sums(rows.image, rows.next_row++, rows.region_size, rows.padded.get() + 2);
}

// The two widths of the fast path, each through the same checks.
struct narrow_path {
    using rows = narrow_window_rows;
    using sum = uint32_t;
    static bool allocate(rows& r, const scan_lines& view, int32_t n) {
        return allocate_narrow_window_sums(r, view, n);
    }
    static void start(rows& r, const window_sum_rows& wide) { start_narrow_window_sums(r, wide); }
    static void next_sums(rows& r, sum* sums) { next_sums_of_columns(r, sums); }
    static void next_cells(rows& r, uint16_t* cells, uint8_t* bin_ranges) {
        next_pair_cells(r, cells, bin_ranges);
    }
    static void next_line(rows& r, unsigned gray_threshold, uint64_t max_black_sum, const uint8_t* bin_ranges,
                          uint8_t* out_line) {
        next_classified_line(r, gray_threshold, static_cast<uint32_t>(max_black_sum), bin_ranges, out_line);
    }
};

struct broad_path {
    using rows = broad_window_rows;
    using sum = uint64_t;
    static bool allocate(rows& r, const scan_lines& view, int32_t n) {
        return allocate_broad_window_sums(r, view, n);
    }
    static void start(rows& r, const window_sum_rows& wide) { start_broad_window_sums(r, wide); }
    static void next_sums(rows& r, sum* sums) { next_sums_of_columns(r, sums); }
    static void next_cells(rows& r, uint16_t* cells, uint8_t* bin_ranges) {
        next_broad_pair_cells(r, cells, bin_ranges);
    }
    static void next_line(rows& r, unsigned gray_threshold, uint64_t max_black_sum, const uint8_t* bin_ranges,
                          uint8_t* out_line) {
        next_broad_classified_line(r, gray_threshold, max_black_sum, bin_ranges, out_line);
    }
};

// Both window sums set up at scan line first, the fast path's from the wide.
template <typename path>
void start_both(const scan_lines& view, int32_t n, int64_t first, window_sum_rows& wide,
                typename path::rows& fast) {
    ASSERT_TRUE(allocate_window_sums(wide, view, n));
    ASSERT_TRUE(start_window_sums_at(wide, first, nullptr));
    ASSERT_TRUE(path::allocate(fast, view, n));
    path::start(fast, wide);
}

// The window sums and pair cells of every scan line, from scan line 0 and
// from the middle as a band would start, against the wide sums.
template <typename path>
void expect_sums_and_cells_match(const std::vector<int32_t>& sizes) {
    for (const test_image& image : test_images()) {
        const scan_lines view = view_of(image);
        const auto width = static_cast<size_t>(image.width);
        for (const int32_t n : sizes) {
            for (const int64_t first : {int64_t{0}, int64_t{image.height / 2}}) {
                SCOPED_TRACE(testing::Message()
                             << image.name << ", n = " << n << ", from scan line " << first);
                window_sum_rows wide;
                typename path::rows fast;
                window_sum_rows wide_for_cells;
                typename path::rows fast_for_cells;
                start_both<path>(view, n, first, wide, fast);
                start_both<path>(view, n, first, wide_for_cells, fast_for_cells);
                std::vector<uint64_t> expected(width);
                std::vector<typename path::sum> sums(width);
                std::vector<uint16_t> cells(width + pair_cell_padding);
                for (int64_t row = first; row < image.height; ++row) {
                    next_window_sums(wide, expected.data());
                    path::next_sums(fast, sums.data());
                    path::next_cells(fast_for_cells, cells.data(), nullptr);
                    for (size_t j = 0; j < width; ++j) {
                        ASSERT_EQ(sums[j], expected[j]) << "scan line " << row << ", column " << j;
                        const auto bin = static_cast<unsigned>(static_cast<double>(expected[j]) /
                                                               static_cast<double>(window_area(n)));
                        const unsigned gray = image.pixels[static_cast<size_t>(row) * width + j];
                        ASSERT_EQ(cells[j], gray * 256 + bin) << "scan line " << row << ", column " << j;
                    }
                }
            }
        }
    }
}

// The bin ranges the first pass records for every scan line, each checked
// against the lowest and highest bin of the 32 pixels it covers.
template <typename path>
std::vector<uint8_t> recorded_bin_ranges(const test_image& image, int32_t n) {
    const scan_lines view = view_of(image);
    const auto width = static_cast<size_t>(image.width);
    const auto per_line = static_cast<size_t>(bin_range_bytes(image.width));
    const size_t span = 32;
    std::vector<uint8_t> ranges(per_line * static_cast<size_t>(image.height));
    window_sum_rows wide;
    typename path::rows fast;
    start_both<path>(view, n, 0, wide, fast);
    std::vector<uint64_t> sums(width);
    std::vector<uint16_t> cells(width + pair_cell_padding);
    for (int64_t row = 0; row < image.height; ++row) {
        next_window_sums(wide, sums.data());
        const auto line = static_cast<size_t>(row) * per_line;
        path::next_cells(fast, cells.data(), ranges.data() + line);
        for (size_t start = 0; start < width; start += span) {
            uint64_t lowest = 255;
            uint64_t highest = 0;
            for (size_t j = start; j < std::min(start + span, width); ++j) {
                lowest = std::min(lowest, sums[j] / window_area(n));
                highest = std::max(highest, sums[j] / window_area(n));
            }
            const size_t range = line + 2 * (start / span);
            EXPECT_EQ(ranges[range], lowest) << "scan line " << row << ", column " << start;
            EXPECT_EQ(ranges[range + 1], highest) << "scan line " << row << ", column " << start;
        }
    }
    return ranges;
}

// Every bit of every classified scan line, spare bits included, against the
// comparison of the gray level and the wide sum; with the bin ranges of the
// first pass where the path has them.
template <typename path>
void expect_classified_lines_match(const std::vector<int32_t>& sizes, bool with_bin_ranges) {
    for (const test_image& image : test_images()) {
        const scan_lines view = view_of(image);
        const auto width = static_cast<size_t>(image.width);
        for (const int32_t n : sizes) {
            const uint64_t area = window_area(n);
            std::vector<uint8_t> ranges;
            if (with_bin_ranges) {
                SCOPED_TRACE(testing::Message() << image.name << ", n = " << n << ", bin ranges");
                ranges = recorded_bin_ranges<path>(image, n);
            }
            const auto per_line = static_cast<size_t>(bin_range_bytes(image.width));
            for (const auto& [gray_threshold, mean_threshold] :
                 std::vector<std::pair<unsigned, unsigned>>{{0, 0},
                                                            {0, 255},
                                                            {127, 127},
                                                            {200, 60},
                                                            {255, 255},
                                                            {255, 100},
                                                            {100, 100},
                                                            {199, 199}}) {
                SCOPED_TRACE(testing::Message() << image.name << ", n = " << n << ", thresholds "
                                                << gray_threshold << ", " << mean_threshold);
                window_sum_rows wide;
                typename path::rows fast;
                start_both<path>(view, n, 0, wide, fast);
                std::vector<uint64_t> sums(width);
                const size_t out_bytes = (width + 7) / 8;
                for (int64_t row = 0; row < image.height; ++row) {
                    next_window_sums(wide, sums.data());
                    // Past the scan line's bytes, a guard that must stay.
                    std::vector<uint8_t> out_line(out_bytes + 1, 0xA5);
                    path::next_line(
                        fast, gray_threshold, mean_threshold * area,
                        ranges.empty() ? nullptr : ranges.data() + static_cast<size_t>(row) * per_line,
                        out_line.data());
                    ASSERT_EQ(out_line[out_bytes], 0xA5);
                    for (size_t j = 0; j < out_bytes * 8; ++j) {
                        const bool white = (out_line[j / 8] & (0x80 >> (j % 8))) != 0;
                        if (j >= width) {
                            ASSERT_FALSE(white) << "spare bit " << j << " of scan line " << row;
                            continue;
                        }
                        const bool black =
                            image.pixels[static_cast<size_t>(row) * width + j] <= gray_threshold &&
                            sums[j] <= mean_threshold * area;
                        ASSERT_EQ(white, !black) << "scan line " << row << ", column " << j;
                    }
                }
            }
        }
    }
}

TEST(MeanBinScale, ExactForEverySumOfTheWindow) {
    for (int32_t n = 1; n <= max_narrow_region_size; ++n) {
        ASSERT_TRUE(narrow_path_holds(n)) << "n = " << n;
    }
    // Every sum a window can have, at the sizes where the bins are finest
    // and at the top of the range.
    for (const int32_t n : {1, 2, 3, 7, 15, 16, 51, 127, 128, 129, 226, 255, 256, 257}) {
        const auto area = static_cast<uint32_t>(n * n);
        const mean_bin_scale scale = scale_for_area(area);
        for (uint32_t sum = 0; sum <= 255 * area; ++sum) {
            ASSERT_EQ(static_cast<uint32_t>(static_cast<double>(sum) * scale.reciprocal), sum / area)
                << "n = " << n << ", sum = " << sum;
            if (scale.single_exact) {
                ASSERT_EQ(static_cast<uint32_t>(static_cast<float>(sum) * scale.single_reciprocal),
                          sum / area)
                    << "n = " << n << ", sum = " << sum << " (float)";
            }
        }
    }
    // The float reciprocal holds for every size up to 226, and the double
    // one serves where it does not.
    for (int32_t n = 1; n <= 226; ++n) {
        ASSERT_TRUE(scale_for_area(static_cast<uint32_t>(n * n)).single_exact) << "n = " << n;
    }
    EXPECT_FALSE(scale_for_area(227 * 227).single_exact);
    EXPECT_FALSE(scale_for_area(252 * 252).single_exact);
    for (const int32_t n : {0, 258, 2901, 65535}) {
        EXPECT_FALSE(narrow_path_holds(n)) << "n = " << n;
    }
    EXPECT_FALSE(scale_for_area(258 * 258).exact);
    EXPECT_FALSE(scale_for_area(0).exact);
}

TEST(NarrowWindows, SumsAndCellsMatchTheWideSums) {
    expect_sums_and_cells_match<narrow_path>(narrow_sizes);
}

TEST(NarrowWindows, ClassifiedLinesMatchTheComparison) {
    expect_classified_lines_match<narrow_path>(narrow_sizes, false);
}

TEST(NarrowWindows, ClassifiedLinesWithBinRangesMatchTheComparison) {
    expect_classified_lines_match<narrow_path>(narrow_sizes, true);
}

TEST(BroadWindows, EverySizeHasItsPath) {
    EXPECT_EQ(window_path_for(0), window_path::general);
    for (int32_t n = 1; n <= max_region_size; ++n) {
        ASSERT_EQ(window_path_for(n), n <= max_narrow_region_size ? window_path::narrow : window_path::broad)
            << "n = " << n;
    }
}

TEST(BroadWindows, SumsAndCellsMatchTheWideSums) {
    expect_sums_and_cells_match<broad_path>(broad_sizes);
}

TEST(BroadWindows, ClassifiedLinesMatchTheComparison) {
    expect_classified_lines_match<broad_path>(broad_sizes, false);
}

TEST(BroadWindows, ClassifiedLinesWithBinRangesMatchTheComparison) {
    expect_classified_lines_match<broad_path>(broad_sizes, true);
}

// The window sum of column j (-1 for the one before column 0) from a scan
// line's column sums, every column past either end repeating the last.
uint64_t window_sum_of(const std::vector<uint32_t>& column_sums, int32_t n, int64_t j) {
    const auto last = static_cast<int64_t>(column_sums.size()) - 1;
    uint64_t sum = 0;
    for (int64_t p = j + 1; p <= j + n; ++p) {
        sum += column_sums[static_cast<size_t>(std::clamp<int64_t>(p - 2, 0, last))];
    }
    return sum;
}

// Window sums beside a bin's bottom, which random pages almost never give:
// the sum of column 8 one below bin 100's bottom and on it, where an
// estimate of the bin from the sum's top bits could miss it; above 4080,
// where the bins follow from the sum before each step of sixteen, after a
// sum before the step in bin 100 and in bin 99 respectively. The column sums are
// set directly, each at most 255 * n as a scan line's are: the last
// column's, which column 8's window takes in n - 32 times, brings its sum
// within n - 32 of the aim, and column 7's, taken in once, makes up the
// rest; columns 0 ... 6, which only the sum before the step takes in, put
// that sum on the chosen side.
TEST(BroadWindows, CellsOfSumsBesideABinsBottom) {
    constexpr int width = 40;
    constexpr int64_t j = 8;
    constexpr uint64_t bin = 100;
    const std::vector<uint8_t> gray(width, 77);
    const scan_lines view = {gray.data(), width, width, 1};
    for (const int32_t n : {258, 259, 1000, 2901, 4080, 4081, 30001, 65535}) {
        const uint64_t area = window_area(n);
        const uint32_t top = 255u * static_cast<uint32_t>(n);
        for (const bool from_above : {true, false}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << (from_above ? ", from above" : ", from below"));
            std::vector<uint32_t> sums(width, top / 2);
            std::fill(sums.begin(), sums.begin() + 7, from_above ? top : 0u);
            sums[7] = 0;
            sums[width - 1] = 0;
            const uint64_t wanted = from_above ? bin * area - 1 : bin * area;
            const uint64_t base = window_sum_of(sums, n, j);
            const auto times = static_cast<uint64_t>(n - 32);
            sums[width - 1] = static_cast<uint32_t>((wanted - base) / times);
            sums[7] = static_cast<uint32_t>((wanted - base) % times);
            ASSERT_LE(sums[width - 1], top);
            ASSERT_EQ(window_sum_of(sums, n, j), wanted);
            if (n > 4080) {
                ASSERT_EQ(window_sum_of(sums, n, -1) / area, from_above ? bin : bin - 1);
            }

            window_sum_rows wide;
            ASSERT_TRUE(allocate_window_sums(wide, view, n));
            std::copy(sums.begin(), sums.end(), wide.column_sums.get());
            broad_window_rows rows;
            ASSERT_TRUE(allocate_broad_window_sums(rows, view, n));
            start_broad_window_sums(rows, wide);
            std::vector<uint16_t> cells(width + pair_cell_padding);
            next_broad_pair_cells(rows, cells.data(), nullptr);
            for (int64_t column = 0; column < width; ++column) {
                const uint64_t expected = 77 * 256 + window_sum_of(sums, n, column) / area;
                ASSERT_EQ(cells[static_cast<size_t>(column)], expected) << "column " << column;
            }
        }
    }
}

// The whole engine on either side of the narrow path's limit and at the
// extremes of both paths (at 65535 the all-255 image sums 255 * 65535^2),
// on several thread counts: the pixels the direct computation gives, and
// the same pair for every count.
TEST(NarrowWindows, EngineMatchesDirectAtTheLimits) {
    for (const test_image& image : test_images()) {
        if (image.width * image.height < 20) {
            continue;
        }
        const bitmap_handle bitmap = make_gray(image.width, image.height, image.pixels);
        for (const int32_t n : {1, 3, 51, 256, 257, 258, 259, 2901, 65535}) {
            const std::vector<bool> expected_black = direct_black_pixels(bitmap.get(), n);
            threshold_pair single;
            for (const size_t bands : {size_t{1}, size_t{2}, size_t{3}, size_t{8}}) {
                SCOPED_TRACE(testing::Message() << image.name << ", n = " << n << ", " << bands << " bands");
                threshold_pair chosen;
                const bitmap_handle output(threshold_in_bands(bitmap.get(), n, bands, &chosen));
                ASSERT_TRUE(output);
                if (bands == 1) {
                    single = chosen;
                }
                EXPECT_EQ(chosen.gray_threshold, single.gray_threshold);
                EXPECT_EQ(chosen.mean_threshold, single.mean_threshold);
                for (int i = 0; i < image.height; ++i) {
                    for (int j = 0; j < image.width; ++j) {
                        ASSERT_EQ(!is_white(output.get(), i, j),
                                  expected_black[static_cast<size_t>(i * image.width + j)])
                            << "pixel (" << i << ", " << j << ")";
                    }
                }
            }
        }
    }
}

}  // namespace
