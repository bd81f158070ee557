#include "threshold_search.h"

#include <cmath>
#include <memory>
#include <new>

namespace entrosplit::detail {

namespace {

// Each table is indexed [g][m] at g * 256 + m: gray level as the row, mean
// bin as the column.
size_t cell(size_t gray, size_t mean_bin) {
    return gray * gray_levels + mean_bin;
}

// The counts as shares of all pixels. Multiplying by the reciprocal, not
// dividing by the count, is part of the result: the two can differ in the
// last bit. A count is exact as a double, as adding 1.0 per pixel would be.
void normalise(const uint64_t* pair_counts, uint64_t pixel_count, double* joint_histogram) {
    const double reciprocal = 1.0 / static_cast<double>(pixel_count);
    for (size_t k = 0; k < pair_cells; ++k) {
        joint_histogram[k] = static_cast<double>(pair_counts[k]) * reciprocal;
    }
}

double entropy_term(double p) {
    return p * std::log(p);
}

// table[s][t] = sum of term(p[g][m]) over g <= s and m <= t, accumulated as a
// running sum down each column that is then added to the finished column on
// its left. The order fixes the rounding, so it must stay as it is.
template <bool entropy>
void accumulate(const double* joint_histogram, double* table) {
    for (size_t mean_bin = 0; mean_bin < gray_levels; ++mean_bin) {
        double running = 0.0;
        for (size_t gray = 0; gray < gray_levels; ++gray) {
            const double p = joint_histogram[cell(gray, mean_bin)];
            if constexpr (entropy) {
                if (p != 0.0) {
                    running = running - entropy_term(p);
                }
            } else {
                running += p;
            }
            table[cell(gray, mean_bin)] = mean_bin == 0 ? running : running + table[cell(gray, mean_bin - 1)];
        }
    }
}

threshold_pair search(const double* cumulative_probability, const double* cumulative_entropy) {
    const double total_entropy = cumulative_entropy[cell(255, 255)];
    // The smallest positive normal double: a criterion must beat it, so a
    // best of exactly 0 or below leaves the thresholds at (0, 0).
    double best_criterion = 2.2250738585072014e-308;
    threshold_pair best;
    for (unsigned s = 0; s < gray_levels; ++s) {
        for (unsigned t = 0; t < gray_levels; ++t) {
            const double omega = cumulative_probability[cell(s, t)];
            if (!(omega > 0.000001)) {
                continue;
            }
            const double rest = 1.0 - omega;
            if (!(rest > 0.000001)) {
                continue;
            }
            const double eta = cumulative_entropy[cell(s, t)];
            const double criterion = (std::log(omega * rest) + (total_entropy - eta) / rest) + eta / omega;
            if (criterion > best_criterion) {
                best_criterion = criterion;
                best.gray_threshold = s;
                best.mean_threshold = t;
            }
        }
    }
    return best;
}

std::unique_ptr<double[]> zeroed_table() {
    return std::unique_ptr<double[]>(new (std::nothrow) double[pair_cells]());
}

}  // namespace

bool select_thresholds(const uint64_t* pair_counts, uint64_t pixel_count, threshold_pair& thresholds) {
    const std::unique_ptr<double[]> joint_histogram = zeroed_table();
    const std::unique_ptr<double[]> cumulative_probability = zeroed_table();
    const std::unique_ptr<double[]> cumulative_entropy = zeroed_table();
    if (!joint_histogram || !cumulative_probability || !cumulative_entropy) {
        return false;
    }
    normalise(pair_counts, pixel_count, joint_histogram.get());
    accumulate<false>(joint_histogram.get(), cumulative_probability.get());
    accumulate<true>(joint_histogram.get(), cumulative_entropy.get());
    thresholds = search(cumulative_probability.get(), cumulative_entropy.get());
    return true;
}

}  // namespace entrosplit::detail
