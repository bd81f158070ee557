// Small bitmaps chosen by the fuzzer, through the mean map and the engine,
// held against the direct computation. Input: width, height, two bytes of
// region size, two bytes of resolution, then pixels (cycled).
#include <entrosplit/freeimage.h>
#include "test_bitmaps.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace entrosplit;

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Mostly small windows, where the borders matter most; now and then large
// ones: either side of 257 (the largest window of the 16-bit fast path),
// near 2901 (the largest whose sum of 255s fits 31 bits) and near the very
// largest.
int32_t region_size_from(uint8_t low, uint8_t high) {
    if ((high & 0x80) == 0) {
        return (low | (high << 8)) % 40;
    }
    switch (high & 0x60) {
        case 0x60:
            return 65535 - low % 8;
        case 0x40:
            return 250 + low % 16;
        default:
            return 2886 + low % 32;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) {
        return 0;
    }
    const int width = data[0] % 24 + 1;
    const int height = data[1] % 24 + 1;
    const int32_t n = region_size_from(data[2], data[3]);
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height), 0);
    for (size_t k = 0; k < pixels.size() && size > 6; ++k) {
        pixels[k] = data[6 + k % (size - 6)];
    }
    const bitmap_handle image = make_gray(width, height, pixels);
    FreeImage_SetDotsPerMeterX(image.get(), data[4] * 100u);
    FreeImage_SetDotsPerMeterY(image.get(), data[5] * 100u);

    std::vector<double> means(pixels.size());
    check(local_means(image.get(), n, means.data()));
    const std::vector<double> expected_means = direct_local_means(image.get(), n);
    for (size_t k = 0; k < means.size(); ++k) {
        if (n == 0) {
            check(std::isnan(means[k]));
        } else {
            check(means[k] >= 0.0 && means[k] <= 255.0 && means[k] == expected_means[k]);
        }
    }

    const bitmap_handle output(threshold_entropy_2d(image.get(), n));
    check(output != nullptr);
    check(FreeImage_GetBPP(output.get()) == 1);
    check(static_cast<int>(FreeImage_GetWidth(output.get())) == width);
    check(static_cast<int>(FreeImage_GetHeight(output.get())) == height);
    check(FreeImage_GetDotsPerMeterX(output.get()) == data[4] * 100u);
    check(FreeImage_GetDotsPerMeterY(output.get()) == data[5] * 100u);
    check(has_black_and_white_palette(output.get()));
    // Bands of scan lines on several threads give the very same bits.
    threshold_pair chosen;
    const bitmap_handle banded(threshold_in_bands(image.get(), n, 1 + data[0] % 7, &chosen));
    check(banded != nullptr && picture(banded.get()) == picture(output.get()));
    const std::vector<bool> expected_black = direct_black_pixels(image.get(), n);
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            check(!is_white(output.get(), i, j) == expected_black[static_cast<size_t>(i * width + j)]);
        }
    }
    // Among pairs whose lower class holds most dark pixels: the pair either
    // is the best of all, or at least half the pixels at or below its gray
    // threshold have a mean bin (the truncated mean the histogram counts)
    // at or below its mean threshold, counted here pixel by pixel.
    threshold_pair narrowed;
    const bitmap_handle mostly_black(threshold_in_bands(image.get(), n, 1 + data[1] % 7, &narrowed,
                                                        pair_search::mostly_black_dark_pixels));
    check(mostly_black != nullptr);
    const std::vector<bool> expected_mostly_black =
        direct_black_pixels(image.get(), n, pair_search::mostly_black_dark_pixels);
    int64_t dark = 0;
    int64_t lower_class = 0;
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            const auto k = static_cast<size_t>(i * width + j);
            check(!is_white(mostly_black.get(), i, j) == expected_mostly_black[k]);
            if (FreeImage_GetScanLine(image.get(), i)[j] <= narrowed.gray_threshold) {
                ++dark;
                const double mean = expected_means[k];
                lower_class +=
                    (std::isnan(mean) ? 0u : static_cast<unsigned>(mean)) <= narrowed.mean_threshold;
            }
        }
    }
    const bool best =
        narrowed.gray_threshold == chosen.gray_threshold && narrowed.mean_threshold == chosen.mean_threshold;
    check(best || 2 * lower_class >= dark);
    return 0;
}
