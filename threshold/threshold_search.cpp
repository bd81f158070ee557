#include "threshold_search.h"

#include <algorithm>
#include <cmath>

// Each cumulative entry is a running sum down its column (gray levels in
// order) added to the finished entry on its left. The search needs only one
// row of them at a time: the columns' running sums move down a row, all
// columns side by side, and the row's additions from left to right follow,
// just before the row is searched. Every value comes from the same
// operations in the same order as whole tables taken column after column
// would give, so no table of 256 x 256 is held (on a large page its memory,
// first touched, cost more than the search). (Split among threads, the
// search ran no faster: it takes about what starting the threads costs;
// doc/performance.md.)

namespace entrosplit::detail {

namespace {

// The counts are indexed [g][m] at g * 256 + m: gray level as the row, mean
// bin as the column.
size_t cell(size_t gray, size_t mean_bin) {
    return gray * gray_levels + mean_bin;
}

// The smallest positive normal double: a criterion must beat it, so a best
// of exactly 0 or below leaves the thresholds at (0, 0).
constexpr double lowest_criterion = 2.2250738585072014e-308;

// The running sums of p and of -p ln p down each column, through the rows
// taken so far.
struct column_sums {
    double probability[gray_levels] = {};
    double entropy[gray_levels] = {};
};

// Running pixel counts over the rows taken so far, per mean bin: the
// counts of the pairs below and left of each cell, exactly.
struct column_counts {
    uint64_t counts[gray_levels] = {};
};

void take_counts(column_counts& columns, const uint64_t* pair_counts, size_t gray) {
    for (size_t mean_bin = 0; mean_bin < gray_levels; ++mean_bin) {
        columns.counts[mean_bin] += pair_counts[cell(gray, mean_bin)];
    }
}

// Takes row gray into the running sums, empty cells leaving the entropy's
// unchanged. Multiplying a count by the reciprocal of the pixel count, not
// dividing by it, is part of the result: the two can differ in the last
// bit. A count is exact as a double, as adding 1.0 per pixel would be.
void take_row(column_sums& columns, const uint64_t* pair_counts, double reciprocal, size_t gray) {
    for (size_t mean_bin = 0; mean_bin < gray_levels; ++mean_bin) {
        const double p = static_cast<double>(pair_counts[cell(gray, mean_bin)]) * reciprocal;
        columns.probability[mean_bin] += p;
        if (p != 0.0) {
            columns.entropy[mean_bin] = columns.entropy[mean_bin] - p * std::log(p);
        }
    }
}

// A row of finished entries: each column's running sum added to the
// finished entry on its left.
void finish_row(const double* running, double* row) {
    row[0] = running[0];
    for (size_t mean_bin = 1; mean_bin < gray_levels; ++mean_bin) {
        row[mean_bin] = running[mean_bin] + row[mean_bin - 1];
    }
}

void finish_count_row(const uint64_t* running, uint64_t* row) {
    row[0] = running[0];
    for (size_t mean_bin = 1; mean_bin < gray_levels; ++mean_bin) {
        row[mean_bin] = running[mean_bin] + row[mean_bin - 1];
    }
}

// The whole histogram's entropy, E[255][255]: the last row finished, which
// needs every column's sum through all rows first.
double total_entropy_of(const uint64_t* pair_counts, double reciprocal) {
    column_sums columns;
    for (size_t gray = 0; gray < gray_levels; ++gray) {
        take_row(columns, pair_counts, reciprocal, gray);
    }
    double total = columns.entropy[0];
    for (size_t mean_bin = 1; mean_bin < gray_levels; ++mean_bin) {
        total = columns.entropy[mean_bin] + total;
    }
    return total;
}

// Finishes the rows one by one and finds the first best pair, with
// mostly_black only among pairs that make at least half the pixels at or
// below their gray threshold black; false when no pair qualifies. A pair
// whose cumulative values equal those of a pair before it in scan order has
// the same criterion bit for bit, and the same counts, which cannot beat
// the best so far: so a pair equal to its left neighbour, and a row with no
// pixel at all (equal to the row above), are passed over without changing
// the result.
bool search_pairs(const uint64_t* pair_counts, uint64_t pixel_count, bool mostly_black,
                  threshold_pair& best) {
    const double reciprocal = 1.0 / static_cast<double>(pixel_count);
    const double total_entropy = total_entropy_of(pair_counts, reciprocal);
    double best_criterion = lowest_criterion;
    bool found = false;
    column_sums columns;
    column_counts dark;
    double probability[gray_levels];
    double entropy[gray_levels];
    uint64_t black[gray_levels];
    for (size_t s = 0; s < gray_levels; ++s) {
        const uint64_t* row = pair_counts + cell(s, 0);
        const bool occupied = std::any_of(row, row + gray_levels, [](uint64_t count) { return count != 0; });
        if (s > 0 && !occupied) {
            continue;
        }
        take_row(columns, pair_counts, reciprocal, s);
        finish_row(columns.probability, probability);
        finish_row(columns.entropy, entropy);
        if (mostly_black) {
            take_counts(dark, pair_counts, s);
            finish_count_row(dark.counts, black);
        }
        for (size_t t = 0; t < gray_levels; ++t) {
            const double omega = probability[t];
            const double eta = entropy[t];
            if (t > 0 && omega == probability[t - 1] && eta == entropy[t - 1]) {
                continue;
            }
            if (!(omega > 0.000001)) {
                continue;
            }
            const double rest = 1.0 - omega;
            if (!(rest > 0.000001)) {
                continue;
            }
            // Of the pixels at or below s, black[t] have a mean at or below t;
            // the rest their light neighbourhood makes white.
            if (mostly_black && black[t] < black[gray_levels - 1] - black[t]) {
                continue;
            }
            const double criterion = (std::log(omega * rest) + (total_entropy - eta) / rest) + eta / omega;
            if (criterion > best_criterion) {
                best_criterion = criterion;
                best.gray_threshold = static_cast<unsigned>(s);
                best.mean_threshold = static_cast<unsigned>(t);
                found = true;
            }
        }
    }
    return found;
}

}  // namespace

threshold_pair select_thresholds(const uint64_t* pair_counts, uint64_t pixel_count, pair_search search) {
    threshold_pair best;
    if (search == pair_search::mostly_black_dark_pixels &&
        search_pairs(pair_counts, pixel_count, true, best)) {
        return best;
    }
    best = {};
    search_pairs(pair_counts, pixel_count, false, best);
    return best;
}

}  // namespace entrosplit::detail
