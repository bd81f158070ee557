#include "threshold.h"
#include "window_sums.h"

#include <memory>
#include <new>

void compute_local_means(FIBITMAP* bitmap, int32_t n, double* mean_map) {
    if (n < min_region_size || n > max_region_size) {
        return;
    }
    const size_t width = FreeImage_GetWidth(bitmap);
    const size_t height = FreeImage_GetHeight(bitmap);
    window_sum_rows rows;
    if (width == 0 || height == 0 || !start_window_sums(rows, bitmap, n)) {
        return;
    }
    std::unique_ptr<uint64_t[]> sums(new (std::nothrow) uint64_t[width]);
    if (!sums) {
        return;
    }
    // Both the sum and the area are exact integers below 2^53, so one
    // division gives the correctly rounded mean; 0 / 0 is NaN for n = 0.
    const auto area = static_cast<double>(window_area(n));
    for (size_t row = 0; row < height; ++row) {
        next_window_sums(rows, sums.get());
        double* means = mean_map + row * width;
        for (size_t column = 0; column < width; ++column) {
            means[column] = static_cast<double>(static_cast<int64_t>(sums[column])) / area;
        }
    }
}
