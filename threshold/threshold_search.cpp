#include "threshold_search.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

// Each cumulative entry is a running sum down its column (gray levels in
// order) added to the finished entry on its left: the columns' running sums
// are taken first, all columns side by side, and then each row's additions
// from left to right, just before the row is searched. Every value comes
// from the same operations in the same order as column after column would
// give. (Split among threads, the search ran no faster: it takes well under
// a millisecond, about what starting the threads costs.)

namespace entrosplit::detail {

namespace {

// Each table is indexed [g][m] at g * 256 + m: gray level as the row, mean
// bin as the column.
size_t cell(size_t gray, size_t mean_bin) {
    return gray * gray_levels + mean_bin;
}

// The smallest positive normal double: a criterion must beat it, so a best
// of exactly 0 or below leaves the thresholds at (0, 0).
constexpr double lowest_criterion = 2.2250738585072014e-308;

struct search_state {
    const uint64_t* pair_counts = nullptr;
    double reciprocal = 0.0;
    double* cumulative_probability = nullptr;
    double* cumulative_entropy = nullptr;
    double total_entropy = 0.0;
    bool row_occupied[gray_levels] = {};
};

// The share of pixels in a cell. Multiplying by the reciprocal of the
// count, not dividing by it, is part of the result: the two can differ in
// the last bit. A count is exact as a double, as adding 1.0 per pixel would
// be.
double share(const search_state& state, size_t k) {
    return static_cast<double>(state.pair_counts[k]) * state.reciprocal;
}

// The running sums of p and of -p ln p down each column, empty cells leaving
// the entropy's unchanged.
void sum_columns(search_state& state) {
    double probability[gray_levels] = {};
    double entropy[gray_levels] = {};
    for (size_t gray = 0; gray < gray_levels; ++gray) {
        for (size_t mean_bin = 0; mean_bin < gray_levels; ++mean_bin) {
            const double p = share(state, cell(gray, mean_bin));
            probability[mean_bin] += p;
            if (p != 0.0) {
                entropy[mean_bin] = entropy[mean_bin] - p * std::log(p);
            }
            state.cumulative_probability[cell(gray, mean_bin)] = probability[mean_bin];
            state.cumulative_entropy[cell(gray, mean_bin)] = entropy[mean_bin];
        }
    }
}

// Adds the finished entry on the left to each entry of row gray.
void finish_row(double* table, size_t gray) {
    for (size_t mean_bin = 1; mean_bin < gray_levels; ++mean_bin) {
        table[cell(gray, mean_bin)] = table[cell(gray, mean_bin)] + table[cell(gray, mean_bin - 1)];
    }
}

// Finishes the rows one by one and finds the first best pair. A pair
// whose cumulative values equal those of a pair before it in scan order has
// the same criterion bit for bit, which cannot beat the best so far: so a
// pair equal to its left neighbour, and a row with no pixel at all (equal to
// the row above), are passed over without changing the result.
threshold_pair search_rows(search_state& state) {
    double best_criterion = lowest_criterion;
    threshold_pair best;
    const double* probability = state.cumulative_probability;
    const double* entropy = state.cumulative_entropy;
    for (size_t s = 0; s < gray_levels; ++s) {
        if (s > 0 && !state.row_occupied[s]) {
            continue;
        }
        finish_row(state.cumulative_probability, s);
        finish_row(state.cumulative_entropy, s);
        for (size_t t = 0; t < gray_levels; ++t) {
            const double omega = probability[cell(s, t)];
            const double eta = entropy[cell(s, t)];
            if (t > 0 && omega == probability[cell(s, t - 1)] && eta == entropy[cell(s, t - 1)]) {
                continue;
            }
            if (!(omega > 0.000001)) {
                continue;
            }
            const double rest = 1.0 - omega;
            if (!(rest > 0.000001)) {
                continue;
            }
            const double criterion =
                (std::log(omega * rest) + (state.total_entropy - eta) / rest) + eta / omega;
            if (criterion > best_criterion) {
                best_criterion = criterion;
                best.gray_threshold = static_cast<unsigned>(s);
                best.mean_threshold = static_cast<unsigned>(t);
            }
        }
    }
    return best;
}

}  // namespace

bool select_thresholds(const uint64_t* pair_counts, uint64_t pixel_count, threshold_pair& thresholds) {
    // Every entry of both tables is written before it is read.
    const std::unique_ptr<double[]> cumulative_probability(new (std::nothrow) double[pair_cells]);
    const std::unique_ptr<double[]> cumulative_entropy(new (std::nothrow) double[pair_cells]);
    const std::unique_ptr<search_state> state(new (std::nothrow) search_state);
    if (!cumulative_probability || !cumulative_entropy || !state) {
        return false;
    }
    state->pair_counts = pair_counts;
    state->reciprocal = 1.0 / static_cast<double>(pixel_count);
    state->cumulative_probability = cumulative_probability.get();
    state->cumulative_entropy = cumulative_entropy.get();
    for (size_t gray = 0; gray < gray_levels; ++gray) {
        const uint64_t* row = pair_counts + cell(gray, 0);
        state->row_occupied[gray] =
            std::any_of(row, row + gray_levels, [](uint64_t count) { return count != 0; });
    }
    sum_columns(*state);
    // The search needs E[255][255] first: row 255 finished as finish_row
    // would, without writing it.
    double total_entropy = cumulative_entropy[cell(255, 0)];
    for (size_t mean_bin = 1; mean_bin < gray_levels; ++mean_bin) {
        total_entropy = cumulative_entropy[cell(255, mean_bin)] + total_entropy;
    }
    state->total_entropy = total_entropy;
    thresholds = search_rows(*state);
    return true;
}

}  // namespace entrosplit::detail
