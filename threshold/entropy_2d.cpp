#include "threshold.h"
#include "threshold_search.h"
#include "window_sums.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// The engine never holds a mean per pixel: it makes two passes over the
// image, each taking the window sums one scan line at a time, and decides
// everything on the exact integer sum. With area = n * n:
//  - the mean bin trunc(sum / area) is the truncated double quotient itself;
//  - mean <= t holds exactly when sum <= t * area, since the double quotient
//    of two exact integers is rounded correctly and t is an integer.
// For n = 0 every mean is NaN: counted in bin 0, never at or below a
// threshold.

namespace {

struct image_view {
    const uint8_t* bits;
    int64_t pitch;
    int64_t width;
    int64_t height;
};

image_view view_of(FIBITMAP* bitmap) {
    return {FreeImage_GetBits(bitmap), FreeImage_GetPitch(bitmap), FreeImage_GetWidth(bitmap),
            FreeImage_GetHeight(bitmap)};
}

// Window sums stay below 2^52, where this conversion is exact and, unlike a
// cast from a 64-bit integer, vectorises on every x86-64.
double exact_double(uint64_t sum) {
    return std::bit_cast<double>(sum | 0x4330000000000000u) - 0x1p52;
}

// bins[j] = trunc(sums[j] / area) for area > 0: the mean, correctly rounded
// from two exact integers, truncated.
void mean_bins(const uint64_t* sums, int64_t width, uint64_t area, uint8_t* bins) {
    const auto divisor = static_cast<double>(area);
    for (int64_t column = 0; column < width; ++column) {
        bins[column] = static_cast<uint8_t>(static_cast<int32_t>(exact_double(sums[column]) / divisor));
    }
}

// Adds the (gray level, mean bin) pair of every pixel to pair_counts. A NaN
// mean, for area 0, counts in bin 0. Counting in 32 bits first keeps the
// table at half the size, where it stays in cache.
bool count_pairs(const image_view& image, window_sum_rows& rows, uint64_t area, uint64_t* sums, uint8_t* bins,
                 uint64_t* pair_counts) {
    std::unique_ptr<uint32_t[]> counts(new (std::nothrow) uint32_t[pair_cells]());
    if (!counts) {
        return false;
    }
    const auto flush = [&] {
        for (size_t k = 0; k < pair_cells; ++k) {
            pair_counts[k] += counts[k];
            counts[k] = 0;
        }
    };
    const auto width = static_cast<uint64_t>(image.width);
    uint64_t since_flush = 0;
    std::fill(bins, bins + image.width, uint8_t{0});
    for (int64_t row = 0; row < image.height; ++row) {
        if (since_flush + width > UINT32_MAX) {
            flush();
            since_flush = 0;
        }
        since_flush += width;
        if (area != 0) {
            next_window_sums(rows, sums);
            mean_bins(sums, image.width, area, bins);
        }
        const uint8_t* line = image.bits + row * image.pitch;
        for (int64_t column = 0; column < image.width; ++column) {
            ++counts[line[column] * gray_levels + bins[column]];
        }
    }
    flush();
    return true;
}

// Packs eight flags of 0 or 1 into one byte, the first flag in the most
// significant bit: the multiplication moves flag k to bit 63 - k.
uint8_t pack_flags(const uint8_t* flags) {
    uint64_t word;
    std::memcpy(&word, flags, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return static_cast<uint8_t>((word * 0x8040201008040201u) >> 56);
}

// Sets the bit of every white pixel and clears that of every black one:
// black when the gray level is at or below gray_threshold and the window sum
// at or below mean_threshold * area, that is the mean at or below
// mean_threshold. For area 0 every pixel is white.
void classify(const image_view& image, window_sum_rows& rows, const threshold_pair& thresholds, uint64_t area,
              uint64_t* sums, uint8_t* white, FIBITMAP* output) {
    uint8_t* out_bits = FreeImage_GetBits(output);
    const int64_t out_pitch = FreeImage_GetPitch(output);
    const auto max_black_sum = static_cast<double>(thresholds.mean_threshold * area);
    const unsigned gray_threshold = thresholds.gray_threshold;
    for (int64_t row = 0; row < image.height; ++row) {
        const uint8_t* line = image.bits + row * image.pitch;
        // Blank scan lines, which have no pixel dark enough, need no sums.
        if (area != 0 && *std::min_element(line, line + image.width) <= gray_threshold) {
            next_window_sums(rows, sums);
            for (int64_t column = 0; column < image.width; ++column) {
                // Bitwise, not short-circuit, so that the loop vectorises.
                const bool black =
                    (line[column] <= gray_threshold) & (exact_double(sums[column]) <= max_black_sum);
                white[column] = static_cast<uint8_t>(!black);
            }
        } else {
            if (area != 0) {
                skip_window_sums(rows);
            }
            std::fill(white, white + image.width, uint8_t{1});
        }
        uint8_t* out_line = out_bits + row * out_pitch;
        const int64_t full_bytes = image.width / 8;
        for (int64_t k = 0; k < full_bytes; ++k) {
            out_line[k] = pack_flags(white + 8 * k);
        }
        // Bits after the last pixel of the scan line keep their value.
        const int64_t remaining = image.width % 8;
        if (remaining != 0) {
            uint8_t flags[8] = {};
            std::copy_n(white + 8 * full_bytes, remaining, flags);
            const unsigned spare_bits = 0xFFu >> remaining;
            uint8_t& out = out_line[full_bytes];
            out = static_cast<uint8_t>((out & spare_bits) | pack_flags(flags));
        }
    }
}

// Entry 0 black, entry 1 white; the reserved bytes keep their value.
void write_palette(FIBITMAP* output) {
    RGBQUAD* palette = FreeImage_GetPalette(output);
    palette[0].rgbBlue = palette[0].rgbGreen = palette[0].rgbRed = 0;
    palette[1].rgbBlue = palette[1].rgbGreen = palette[1].rgbRed = 255;
}

struct bitmap_deleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};

}  // namespace

FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n) {
    if (!bitmap || FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 8 ||
        n < min_region_size || n > max_region_size) {
        return nullptr;
    }
    const image_view image = view_of(bitmap);
    if (image.width == 0 || image.height == 0) {
        return nullptr;
    }
    std::unique_ptr<FIBITMAP, bitmap_deleter> output(
        FreeImage_Allocate(static_cast<int>(image.width), static_cast<int>(image.height), 1, 0, 0, 0));
    if (!output) {
        return nullptr;
    }
    write_palette(output.get());

    // One scan line each of window sums and of per-pixel bins or flags.
    const auto width = static_cast<size_t>(image.width);
    std::unique_ptr<uint64_t[]> sums(new (std::nothrow) uint64_t[width]);
    std::unique_ptr<uint8_t[]> line_scratch(new (std::nothrow) uint8_t[width]);
    std::unique_ptr<uint64_t[]> pair_counts(new (std::nothrow) uint64_t[pair_cells]());
    window_sum_rows rows;
    if (!sums || !line_scratch || !pair_counts || !start_window_sums(rows, bitmap, n)) {
        return nullptr;
    }
    const uint64_t area = window_area(n);
    if (!count_pairs(image, rows, area, sums.get(), line_scratch.get(), pair_counts.get())) {
        return nullptr;
    }

    threshold_pair thresholds;
    const auto pixel_count = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    if (!select_thresholds(pair_counts.get(), pixel_count, thresholds)) {
        return nullptr;
    }

    rewind_window_sums(rows);
    classify(image, rows, thresholds, area, sums.get(), line_scratch.get(), output.get());

    FreeImage_SetDotsPerMeterX(output.get(), FreeImage_GetDotsPerMeterX(bitmap));
    FreeImage_SetDotsPerMeterY(output.get(), FreeImage_GetDotsPerMeterY(bitmap));
    return output.release();
}
