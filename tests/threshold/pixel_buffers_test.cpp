// The engine over plain pixel buffers: the FreeImage entry point is a thin
// wrapper over it, so a buffer of the same picture, rows top first, must
// give the same bits and pair, whatever the strides, their signs and the
// output's layout.
#include <entrosplit/threshold.h>
#include "engine_passes.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace entrosplit;

namespace {

// The picture's rows, top first, `stride` bytes apart (negative: stored
// bottom row first), each followed by spare bytes that must stay as they
// are: a buffer over storage that holds them.
struct buffer {
    std::vector<uint8_t> storage;
    uint8_t* top = nullptr;
    ptrdiff_t stride = 0;
};

buffer make_buffer(int64_t height, ptrdiff_t stride, uint8_t fill) {
    const auto pitch = static_cast<size_t>(std::abs(stride));
    buffer made{std::vector<uint8_t>(pitch * static_cast<size_t>(height), fill), nullptr, stride};
    made.top = made.storage.data() + (stride < 0 ? pitch * static_cast<size_t>(height - 1) : 0);
    return made;
}

buffer picture_of(FIBITMAP* bitmap, ptrdiff_t stride) {
    const int64_t width = FreeImage_GetWidth(bitmap);
    const int64_t height = FreeImage_GetHeight(bitmap);
    buffer made = make_buffer(height, stride, 0xEE);
    for (int64_t row = 0; row < height; ++row) {
        std::memcpy(made.top + row * stride,
                    FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - row)),
                    static_cast<size_t>(width));
    }
    return made;
}

TEST(PixelBuffers, TopFirstBufferMatchesTheBitmap) {
    const std::vector<std::pair<int, int>> shapes = {{1, 1}, {9, 4}, {37, 23}, {64, 5}, {301, 33}};
    uint32_t seed = 40;
    for (const auto& [width, height] : shapes) {
        for (const int32_t n : {0, 1, 3, 15, 2901}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", n = " << n);
            const bitmap_handle image = make_random(width, height, seed++);
            threshold_pair expected;
            const bitmap_handle reference(threshold_entropy_2d(image.get(), n, 1, &expected));
            ASSERT_TRUE(reference);
            const int64_t out_bytes = (width + 7) / 8;
            // Rows with padding after them, stored either way up; the
            // public entry point and four bands of scan lines, which it
            // would not cut so small an image into; both output layouts.
            for (const ptrdiff_t stride : {ptrdiff_t{width} + 3, -ptrdiff_t{width} - 5}) {
                const buffer pixels = picture_of(image.get(), stride);
                const gray_pixels input = {pixels.top, stride, width, height};
                for (const size_t bands : {size_t{0}, size_t{4}}) {
                    for (const bilevel_layout layout : {bilevel_layout::packed_bits, bilevel_layout::bytes}) {
                        const bool bytes = layout == bilevel_layout::bytes;
                        const int64_t row_bytes = bytes ? width : out_bytes;
                        buffer result = make_buffer(height, -(row_bytes + 1), 0xA5);
                        const bilevel_pixels output = {result.top, result.stride, layout};
                        threshold_pair found;
                        if (bands == 0) {
                            ASSERT_EQ(threshold_entropy_2d(input, n, 4, output, &found), status::ok);
                        } else {
                            const std::optional<threshold_pair> in_bands = detail::threshold_in_bands(
                                detail::bottom_up(input), n, bands, detail::bottom_up(output, height));
                            ASSERT_TRUE(in_bands);
                            found = *in_bands;
                        }
                        EXPECT_EQ(found.gray_threshold, expected.gray_threshold);
                        EXPECT_EQ(found.mean_threshold, expected.mean_threshold);
                        for (int row = 0; row < height; ++row) {
                            const uint8_t* line = result.top + row * result.stride;
                            const BYTE* want = FreeImage_GetScanLine(reference.get(), height - 1 - row);
                            for (int column = 0; column < width && bytes; ++column) {
                                const bool white = (want[column / 8] & (0x80 >> (column % 8))) != 0;
                                ASSERT_EQ(line[column], white ? 255 : 0)
                                    << "row " << row << ", column " << column;
                            }
                            if (!bytes) {
                                ASSERT_EQ(std::memcmp(line, want, static_cast<size_t>(out_bytes)), 0)
                                    << bands << " bands, row " << row;
                            }
                            EXPECT_EQ(line[row_bytes], 0xA5) << "slack after row " << row;
                        }
                    }
                }
            }
        }
    }
}

TEST(PixelBuffers, RefusesWhatItCannotProcessAndSaysWhy) {
    const uint8_t pixels[4] = {1, 2, 3, 4};
    uint8_t bits[2] = {};
    const gray_pixels good = {pixels, 2, 2, 2};
    const bilevel_pixels out = {bits, 1};
    const struct {
        const char* name;
        gray_pixels input;
        int32_t n;
        int threads;
        bilevel_pixels output;
        status expected;
    } cases[] = {
        {"accepted", good, 3, 1, out, status::ok},
        {"one thread per processor", good, max_region_size, 0, out, status::ok},
        {"no pixels", {nullptr, 2, 2, 2}, 3, 1, out, status::no_pixel},
        {"zero width", {pixels, 2, 0, 2}, 3, 1, out, status::no_pixel},
        {"negative height", {pixels, 2, 2, -1}, 3, 1, out, status::no_pixel},
        {"no output", good, 3, 1, {}, status::no_output},
        {"negative size", good, -1, 1, out, status::region_size_out_of_range},
        {"size past the largest", good, max_region_size + 1, 1, out, status::region_size_out_of_range},
        {"size before threads", good, -1, -1, out, status::region_size_out_of_range},
        {"negative threads", good, 3, -1, out, status::thread_count_out_of_range},
        {"too many threads", good, 3, max_threads + 1, out, status::thread_count_out_of_range},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(threshold_entropy_2d(c.input, c.n, c.threads, c.output), c.expected) << c.name;
        if (c.input.pixels && c.input.width > 0 && c.input.height > 0 && c.output.pixels) {
            EXPECT_EQ(check_threshold_settings(c.n, c.threads), c.expected) << c.name;
        }
    }
}

// Every status has words of its own; the front ends build their messages of
// a lack of memory, and of a page the engine does not read, on these.
TEST(PixelBuffers, EveryStatusHasItsWords) {
    const status all[] = {status::ok,
                          status::no_pixel,
                          status::no_output,
                          status::region_size_out_of_range,
                          status::tile_size_out_of_range,
                          status::thread_count_out_of_range,
                          status::unsupported_bitmap,
                          status::out_of_memory};
    std::set<std::string> words;
    for (const status why : all) {
        words.insert(status_text(why));
    }
    EXPECT_EQ(words.size(), std::size(all));
    EXPECT_FALSE(words.count("unknown status"));
    EXPECT_STREQ(status_text(status::out_of_memory), "not enough memory");
    EXPECT_STREQ(status_text(status::unsupported_bitmap), "not an 8-bit bitmap");
}

// A sixth of an inch, to the nearest, halves up, within the tile sizes
// normalize_background takes.
TEST(PixelBuffers, TileSizeOfASixthOfAnInch) {
    const struct {
        double dpi;
        int32_t tile_size;
    } cases[] = {{300, 50},      {150, 25},         {72, 12},       {303, 51},
                 {297, 50},      {296.99, 49},      {51, 9},        {50.99, 8},
                 {1, 8},         {0.5, 8},          {1e-300, 8},    {2835 * 0.0254, 12},
                 {98301, 16384}, {98300.99, 16383}, {98304, 16384}, {1e300, 16384}};
    for (const auto& c : cases) {
        EXPECT_EQ(tile_size_for_dpi(c.dpi), c.tile_size) << c.dpi << " dpi";
    }
    static_assert(tile_size_for_dpi(300) == 50);
}

// The FreeImage entry point says why it refused, and refuses a wrong
// setting before it allocates anything.
TEST(PixelBuffers, BitmapRefusalsSayWhy) {
    const bitmap_handle gray = make_gray(2, 2, {1, 2, 3, 4});
    const bitmap_handle colour(FreeImage_Allocate(2, 2, 24));
    const struct {
        const char* name;
        FIBITMAP* bitmap;
        int32_t n;
        int threads;
        status expected;
    } cases[] = {
        {"no bitmap", nullptr, 3, 1, status::unsupported_bitmap},
        {"colour", colour.get(), 3, 1, status::unsupported_bitmap},
        {"negative size", gray.get(), -1, 1, status::region_size_out_of_range},
        {"too many threads", gray.get(), 3, max_threads + 1, status::thread_count_out_of_range},
    };
    for (const auto& c : cases) {
        status why = status::ok;
        EXPECT_EQ(threshold_entropy_2d(c.bitmap, c.n, c.threads, nullptr, &why), nullptr) << c.name;
        EXPECT_EQ(why, c.expected) << c.name;
    }
}

}  // namespace

namespace {

// How many bands a call takes: never more than there are threads, none too
// small to be worth a thread, and, for a very wide page, no more than keep
// all bands' scratch within the page's own size.
// Every band of every stage once, each stage after the one before it has
// ended: a band's work reads its neighbour's from the stage before.
TEST(PixelBuffers, ACrewRunsEveryBandOnceAStageInOrder) {
    struct stages {
        std::vector<int> done;
        std::vector<int> seen;
        int stage = 0;
    };
    const auto work = [](void* context, size_t k) {
        auto& run = *static_cast<stages*>(context);
        const size_t neighbour = (k + 1) % run.done.size();
        run.seen[k] = run.done[neighbour] == run.stage ? run.seen[k] + 1 : -1000;
    };
    const auto finish = [](void* context, size_t k) {
        auto& run = *static_cast<stages*>(context);
        ++run.done[k];
    };
    for (const size_t bands : {size_t{1}, size_t{2}, size_t{16}}) {
        stages run;
        run.done.assign(bands, 0);
        run.seen.assign(bands, 0);
        detail::band_crew crew;
        for (; run.stage < 10; ++run.stage) {
            detail::for_each_band(crew, bands, work, &run);
            detail::for_each_band(crew, bands, finish, &run);
        }
        for (size_t k = 0; k < bands; ++k) {
            EXPECT_EQ(run.done[k], 10) << bands << " bands, band " << k;
            EXPECT_EQ(run.seen[k], 10) << bands << " bands, band " << k;
        }
    }
}

TEST(PixelBuffers, BandsAsTheImageIsWorthAndMemoryAllows) {
    const auto bands = [](int64_t width, int64_t height, int threads) {
        return detail::bands_for({nullptr, width, width, height}, 15, threads);
    };
    const struct {
        int64_t width, height;
        int threads;
        unsigned bands;
    } cases[] = {
        {4000, 4000, 1, 1},
        {4000, 4000, 4, 4},
        // 13 bytes a column and one 256 KiB table each, within the page's 16 MB.
        {4000, 4000, 256, 53},
        {8, 8, 16, 1},
        {1000, 400, 16, 3},  // each at least 2^17 pixels
        {200000, 2, 16, 2},  // one a scan line, no more
        // 13 bytes a column for each band: a page 15 scan lines high affords one.
        {71582788, 15, 256, 1},
        {71582788, 30, 256, 2},
        // Four bands of two tables each within the 16 MiB allowed; five of
        // one table each would pass it.
        {239616, 18, 256, 4},
        // Exactly the budget: sixteen bands of one table each and 13 bytes
        // and one bit a column need the 16 MiB allowed, and are taken; a
        // column more, and one band fewer.
        {59904, 36, 256, 16},
        {59905, 36, 256, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.threads << " threads");
        EXPECT_EQ(bands(c.width, c.height, c.threads), c.bands);
    }
}

}  // namespace
