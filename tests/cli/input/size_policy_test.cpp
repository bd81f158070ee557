// The size policy on headers alone: the pixel limit at and past its bound,
// what a header shows before decoding with and without -g, and the
// processor time and memory a decoding of a known or unknown size gets.
#include "input/size_policy.h"
#include "input/header_cost.h"
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A 40 x 30 gray PNG, as bytes.
std::vector<BYTE> page_bytes() {
    const scratch_directory dir;
    save(FIF_PNG, make_random(40, 30, 5).get(), dir.path("page.png"));
    const std::string bytes = read_file(dir.path("page.png"));
    return {bytes.begin(), bytes.end()};
}

TEST(SizePolicy, ThePixelLimitAdmitsImagesUpToItself) {
    const std::vector<BYTE> png = page_bytes();
    struct limit_case {
        unsigned long long max_pixels;
        bool admitted;
    };
    for (const limit_case& c : {limit_case{0, true}, limit_case{1200, true}, limit_case{1199, false}}) {
        size_limits limits;
        limits.input_path = "page.png";
        limits.max_pixels = c.max_pixels;
        input_source source;
        open_memory("page.png", png, source);
        image_size size;
        testing::internal::CaptureStderr();
        EXPECT_EQ(may_decode(limits, source, FIF_PNG, size), c.admitted) << c.max_pixels;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(size.width, 40u);
        EXPECT_EQ(size.height, 30u);
        EXPECT_EQ(err, c.admitted ? ""
                                  : "entrosplit: page.png: 40 x 30 pixels is more than the limit of 1199 "
                                    "(--max-pixels)\n");
    }
}

TEST(SizePolicy, WhatAHeaderShowsBeforeDecoding) {
    struct header_case {
        bool to_gray;
        unsigned long long max_pixels;
        image_size size;
        header_verdict verdict;
    };
    const header_case cases[] = {
        // No limit, or a header FreeImage did not read: decode.
        {false, 0, {5000, 5000, FIT_BITMAP, 24}, header_verdict::decode},
        {true, 100, {5000, 5000, FIT_UNKNOWN, 0}, header_verdict::decode},
        // 8-bit pages are for the pixel limit alone.
        {false, 100, {5000, 5000, FIT_BITMAP, 8}, header_verdict::decode},
        // Colour that decodes within the limit's bytes says its kind itself.
        {false, 300, {10, 10, FIT_BITMAP, 24}, header_verdict::decode},
        {false, 299, {10, 10, FIT_BITMAP, 24}, header_verdict::unsupported},
        // -g: what a 32-bit page at the limit needs (8 bytes a pixel).
        {true, 100, {10, 10, FIT_BITMAP, 32}, header_verdict::decode},
        {true, 99, {10, 10, FIT_BITMAP, 32}, header_verdict::refused},
        {true, 100, {10, 10, FIT_RGB16, 48}, header_verdict::refused},
    };
    for (const header_case& c : cases) {
        size_limits limits;
        limits.input_path = "page";
        limits.to_gray = c.to_gray;
        limits.max_pixels = c.max_pixels;
        const char* kind = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_header(limits, c.size, kind), c.verdict)
            << c.to_gray << ' ' << c.max_pixels << ' ' << c.size.bits_per_pixel;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), c.verdict != header_verdict::refused) << err;
        if (c.verdict == header_verdict::unsupported) {
            EXPECT_STREQ(kind, "24-bit colour");
        }
    }
}

TEST(SizePolicy, AnUnknownSizeGetsTheBudgetOfTheLargestImageAllowed) {
    // A size of 0 either way is unknown; with no limit, the largest is the
    // default limit's.
    const struct {
        unsigned long long max_pixels;
        image_size size;
        FREE_IMAGE_FORMAT format;
        uint64_t budget_pixels;  // the image whose budget it gets, as w x 1
    } cases[] = {
        {1ull << 26, {4096, 4096}, FIF_PNG, 4096 * 4096},
        {1ull << 26, {}, FIF_PNG, 1ull << 26},
        {1ull << 26, {4096, 0}, FIF_JP2, 1ull << 26},
        {0, {}, FIF_PNG, 1ull << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size.width << " x " << c.size.height << " under " << c.max_pixels);
        size_limits limits;
        limits.max_pixels = c.max_pixels;
        EXPECT_EQ(decode_budget(limits, c.size, c.format),
                  decode_budget_seconds(c.budget_pixels, 1, c.format));
    }
}

TEST(SizePolicy, EveryDecodingIsCappedByWhatItsSizeCanHold) {
    // A known size may hold 32 bytes a pixel; a size of 0 either way is
    // unknown, capped at what converting the largest page allowed holds;
    // both with 256 MiB for the decoder and the input's bytes. No limit is
    // no cap.
    const uint64_t margin = (uint64_t{256} << 20) + 1000;
    const uint64_t unknown = conversion_budget(1ull << 26) + margin;
    const struct {
        unsigned long long max_pixels;
        image_size size;
        uint64_t cap;
    } cases[] = {
        {1ull << 26, {4096, 4096}, 4096ull * 4096 * 32 + margin},
        {1ull << 26, {}, unknown},
        {1ull << 26, {4096, 0}, unknown},
        {1ull << 26, {0, 4096}, unknown},
        {0, {}, 0},
        {0, {4096, 0}, 0},
        {0, {4096, 4096}, 0},
    };
    input_source source;
    source.size = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.size.width << " x " << c.size.height << " under " << c.max_pixels);
        size_limits limits;
        limits.max_pixels = c.max_pixels;
        EXPECT_EQ(decode_memory_cap(limits, c.size, source), c.cap);
    }
}

}  // namespace
