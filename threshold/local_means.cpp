#include "window_sums.h"

#include <memory>
#include <new>

namespace entrosplit::detail {

bool compute_local_means(const scan_lines& image, int32_t n, double* mean_map) {
    if (check_threshold_settings(n, 1) != status::ok) {
        return false;
    }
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

}  // namespace entrosplit::detail
