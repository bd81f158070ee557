#include "threshold.h"
#include "threshold_search.h"
#include "window_sums.h"

#include <algorithm>
#include <cstdint>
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

// trunc(sum / area), the bin of the mean. The product with the reciprocal
// is within one of it; the exact integer checks settle which.
uint64_t mean_bin(uint64_t sum, uint64_t area, double reciprocal) {
    auto bin = static_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(sum)) * reciprocal);
    if (bin * area > sum) {
        --bin;
    } else if ((bin + 1) * area <= sum) {
        ++bin;
    }
    return bin;
}

// Neighbouring pixels often fall in the same cell; counting them in
// separate tables keeps each increment from waiting on the one before.
constexpr size_t count_tables = 4;

bool count_pairs(const image_view& image, window_sum_rows& rows, int32_t n, uint64_t* sums,
                 uint64_t* pair_counts) {
    std::unique_ptr<uint32_t[]> tables(new (std::nothrow) uint32_t[count_tables * pair_cells]());
    if (!tables) {
        return false;
    }
    const auto flush = [&] {
        for (size_t k = 0; k < count_tables * pair_cells; ++k) {
            pair_counts[k % pair_cells] += tables[k];
            tables[k] = 0;
        }
    };
    const uint64_t area = window_area(n);
    const double reciprocal = 1.0 / static_cast<double>(area);
    const uint64_t per_table_row = (static_cast<uint64_t>(image.width) + count_tables - 1) / count_tables;
    uint64_t since_flush = 0;
    for (int64_t row = 0; row < image.height; ++row) {
        if (since_flush + per_table_row > UINT32_MAX) {
            flush();
            since_flush = 0;
        }
        since_flush += per_table_row;
        next_window_sums(rows, sums);
        const uint8_t* line = image.bits + row * image.pitch;
        for (int64_t column = 0; column < image.width; ++column) {
            // A NaN mean, for area 0, counts in bin 0.
            const uint64_t bin = area == 0 ? 0 : mean_bin(sums[column], area, reciprocal);
            ++tables[(static_cast<size_t>(column) % count_tables) * pair_cells + line[column] * gray_levels + bin];
        }
    }
    flush();
    return true;
}

void classify(const image_view& image, window_sum_rows& rows, const threshold_pair& thresholds,
              int32_t n, uint64_t* sums, FIBITMAP* output) {
    uint8_t* out_bits = FreeImage_GetBits(output);
    const int64_t out_pitch = FreeImage_GetPitch(output);
    const uint64_t area = window_area(n);
    // No sum is at or below this when area is 0, so every pixel stays white.
    const bool any_black = area != 0;
    const uint64_t max_black_sum = thresholds.mean_threshold * area;
    const unsigned gray_threshold = thresholds.gray_threshold;
    for (int64_t row = 0; row < image.height; ++row) {
        next_window_sums(rows, sums);
        const uint8_t* line = image.bits + row * image.pitch;
        uint8_t* out_line = out_bits + row * out_pitch;
        for (int64_t start = 0; start < image.width; start += 8) {
            const int64_t count = std::min<int64_t>(8, image.width - start);
            unsigned byte = 0;
            for (int64_t k = 0; k < count; ++k) {
                const bool black = any_black && line[start + k] <= gray_threshold &&
                                   sums[start + k] <= max_black_sum;
                byte |= (black ? 0u : 1u) << (7 - k);
            }
            // Bits after the last pixel of the scan line keep their value.
            const unsigned spare_bits = 0xFFu >> count;
            uint8_t& out = out_line[start / 8];
            out = static_cast<uint8_t>((out & spare_bits) | byte);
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

    const auto width = static_cast<size_t>(image.width);
    std::unique_ptr<uint64_t[]> sums(new (std::nothrow) uint64_t[width]);
    std::unique_ptr<uint64_t[]> pair_counts(new (std::nothrow) uint64_t[pair_cells]());
    window_sum_rows rows;
    if (!sums || !pair_counts || !start_window_sums(rows, bitmap, n)) {
        return nullptr;
    }
    if (!count_pairs(image, rows, n, sums.get(), pair_counts.get())) {
        return nullptr;
    }

    threshold_pair thresholds;
    const auto pixel_count = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    if (!select_thresholds(pair_counts.get(), pixel_count, thresholds)) {
        return nullptr;
    }

    rewind_window_sums(rows);
    classify(image, rows, thresholds, n, sums.get(), output.get());

    FreeImage_SetDotsPerMeterX(output.get(), FreeImage_GetDotsPerMeterX(bitmap));
    FreeImage_SetDotsPerMeterY(output.get(), FreeImage_GetDotsPerMeterY(bitmap));
    return output.release();
}
