#include "test_bitmaps.h"

#include "engine_passes.h"
#include "threshold_search.h"
#include "window_sums.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

using namespace entrosplit;
using namespace entrosplit::detail;

// pixels must hold at least width * height values, since each scan line is copied without a bounds
// check.
bitmap_handle make_gray(int width, int height, const std::vector<uint8_t>& pixels) {
    bitmap_handle bitmap(FreeImage_Allocate(width, height, 8));
    RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
    for (int k = 0; k < 256; ++k) {
        palette[k].rgbRed = palette[k].rgbGreen = palette[k].rgbBlue = static_cast<BYTE>(k);
    }
    // Copied line by line because FreeImage pads scan lines to a multiple of 4 bytes: at width 11
    // a line takes 12 bytes, so one block copy would shift every line after the first.
    for (int i = 0; i < height; ++i) {
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(i) * width, width,
                    FreeImage_GetScanLine(bitmap.get(), i));
    }
    return bitmap;
}

bitmap_handle half_and_half() {
    std::vector<uint8_t> pixels;
    for (int k = 0; k < 64; ++k) {
        pixels.push_back(k % 8 < 4 ? 0 : 255);
    }
    return make_gray(8, 8, pixels);
}

std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed * 2654435761u + 1u;
    for (uint8_t& byte : bytes) {
        // The arithmetic wraps modulo 2^32. The low bits of such a generator repeat quickly (the
        // lowest one just alternates), so the top byte is taken.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

scan_lines scan_lines_of(FIBITMAP* bitmap) {
    return {FreeImage_GetBits(bitmap), static_cast<ptrdiff_t>(FreeImage_GetPitch(bitmap)),
            FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap)};
}

bool local_means(FIBITMAP* bitmap, int32_t n, double* mean_map) {
    if (check_threshold_settings(n, 1) != status::ok) {
        return false;
    }
    const scan_lines image = scan_lines_of(bitmap);
    const auto width = static_cast<size_t>(image.width);
    window_sum_rows rows;
    std::unique_ptr<uint64_t[]> sums(new (std::nothrow) uint64_t[width]);
    if (!sums || !allocate_window_sums(rows, image, n) || !start_window_sums_at(rows, 0, nullptr)) {
        return false;
    }
    // Both the sum and the area are exact integers below 2^53, so one
    // division gives the correctly rounded mean; 0 / 0 is NaN for n = 0.
    const auto area = static_cast<double>(window_area(n));
    for (int64_t row = 0; row < image.height; ++row) {
        next_window_sums(rows, sums.get());
        double* means = mean_map + static_cast<size_t>(row) * width;
        for (size_t column = 0; column < width; ++column) {
            means[column] = static_cast<double>(static_cast<int64_t>(sums[column])) / area;
        }
    }
    return true;
}

bitmap_handle make_random(int width, int height, uint32_t seed) {
    return make_gray(width, height,
                     random_bytes(static_cast<size_t>(width) * static_cast<size_t>(height), seed));
}

std::string bits_of(FIBITMAP* bitmap) {
    std::string bits;
    for (unsigned row = 0; row < FreeImage_GetHeight(bitmap); ++row) {
        // For a 1-bit bitmap the last byte's spare bits are included: at width 11 each line gives
        // 2 bytes, 5 bits of which belong to no pixel.
        bits.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(bitmap, static_cast<int>(row))),
                    FreeImage_GetLine(bitmap));
    }
    return bits;
}

bool is_white(FIBITMAP* bitmap, int i, int j) {
    const BYTE* line = FreeImage_GetScanLine(bitmap, i);
    // The leftmost pixel is the byte's highest bit: column 10 is byte 1, mask 0x20. The palette is
    // not consulted.
    return (line[j / 8] & (0x80 >> (j % 8))) != 0;
}

std::string picture(FIBITMAP* bitmap) {
    std::string text;
    for (int i = 0; i < static_cast<int>(FreeImage_GetHeight(bitmap)); ++i) {
        for (int j = 0; j < static_cast<int>(FreeImage_GetWidth(bitmap)); ++j) {
            text += is_white(bitmap, i, j) ? '.' : '#';
        }
        text += '/';
    }
    return text;
}

bool has_black_and_white_palette(FIBITMAP* bitmap) {
    const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    return palette && palette[0].rgbRed == 0 && palette[0].rgbGreen == 0 && palette[0].rgbBlue == 0 &&
           palette[1].rgbRed == 255 && palette[1].rgbGreen == 255 && palette[1].rgbBlue == 255;
}

namespace {

// How often a window of n positions starting at first lands on each index once clamped to 0 ...
// count - 1. For first = -1, count = 4, n = 3 the positions -1, 0, 1 become 0, 0, 1, giving {2, 1,
// 0, 0}. The entries add up to n; count must be at least 1.
std::vector<uint64_t> multiplicities(int64_t first, int64_t count, int64_t n) {
    std::vector<uint64_t> times(static_cast<size_t>(count), 0);
    for (int64_t k = first; k < first + n; ++k) {
        ++times[static_cast<size_t>(std::clamp<int64_t>(k, 0, count - 1))];
    }
    return times;
}

}  // namespace

std::vector<double> direct_local_means(FIBITMAP* bitmap, int32_t n) {
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    std::vector<std::vector<uint64_t>> column_times;
    for (int j = 0; j < width; ++j) {
        // The window starts one before the pixel whatever n is, so it is centred only for n = 3;
        // at n = 5 it covers j - 1 ... j + 3.
        column_times.push_back(multiplicities(j - 1, width, n));
    }
    const auto area = static_cast<double>(static_cast<uint64_t>(n) * static_cast<uint64_t>(n));
    std::vector<double> means;
    for (int i = 0; i < height; ++i) {
        const std::vector<uint64_t> row_times = multiplicities(i - 1, height, n);
        for (int j = 0; j < width; ++j) {
            uint64_t sum = 0;
            for (int r = 0; r < height; ++r) {
                const BYTE* line = FreeImage_GetScanLine(bitmap, r);
                for (int c = 0; c < width; ++c) {
                    // Clamping acts on rows and columns separately, so a pixel's weight is the
                    // product of its two counts. For one line {0, 255} at n = 3, column 0 has
                    // column counts {2, 1} and row count 3: 3 * 1 * 255 = 765, and 765 / 9 = 85.
                    // Visiting the whole image for every pixel suits small images only.
                    sum += row_times[static_cast<size_t>(r)] *
                           column_times[static_cast<size_t>(j)][static_cast<size_t>(c)] * line[c];
                }
            }
            means.push_back(static_cast<double>(sum) / area);
        }
    }
    return means;
}

std::vector<bool> direct_black_pixels(FIBITMAP* bitmap, int32_t n, pair_search search) {
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    const std::vector<double> means = direct_local_means(bitmap, n);
    std::vector<uint64_t> counts(pair_cells, 0);
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            const double mean = means[static_cast<size_t>(i * width + j)];
            // Converting NaN to an integer is undefined, so n = 0 needs its own bin.
            const auto bin = std::isnan(mean) ? 0u : static_cast<unsigned>(mean);
            ++counts[FreeImage_GetScanLine(bitmap, i)[j] * gray_levels + bin];
        }
    }
    const threshold_pair thresholds = select_thresholds(counts.data(), means.size(), search);
    std::vector<bool> black(means.size());
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            const auto k = static_cast<size_t>(i * width + j);
            // Compares the untruncated mean: 85.3 was counted in bin 85 but is above a mean
            // threshold of 85, so that pixel is white. A NaN mean fails the comparison and is
            // white too.
            black[k] = FreeImage_GetScanLine(bitmap, i)[j] <= thresholds.gray_threshold &&
                       means[k] <= static_cast<double>(thresholds.mean_threshold);
        }
    }
    return black;
}

bitmap_handle threshold_in_bands(FIBITMAP* bitmap, int32_t n, size_t bands, threshold_pair* chosen,
                                 pair_search search) {
    const auto width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const auto height = static_cast<int>(FreeImage_GetHeight(bitmap));
    bitmap_handle output(FreeImage_Allocate(width, height, 1));
    if (!output) {
        return nullptr;
    }
    const bilevel_lines bits = {FreeImage_GetBits(output.get()),
                                static_cast<ptrdiff_t>(FreeImage_GetPitch(output.get()))};
    // Not a recursion: the scan_lines argument selects the overload that writes into bits, which
    // is output's own memory.
    const std::optional<threshold_pair> found =
        threshold_in_bands(scan_lines_of(bitmap), n, bands, bits, search);
    if (!found) {
        return nullptr;
    }
    // Reached only on success, so a null result leaves chosen as the caller set it.
    if (chosen) {
        *chosen = *found;
    }
    return output;
}
