// Choice of the threshold pair from the joint histogram of (gray level,
// mean bin) pairs.
#pragma once

#include <entrosplit/threshold.h>

#include <cstddef>
#include <cstdint>

namespace entrosplit::detail {

constexpr size_t gray_levels = 256;
constexpr size_t pair_cells = gray_levels * gray_levels;

// pair_counts[g * 256 + m] is the number of pixels of gray level g whose
// mean falls in bin m; pixel_count is their total. Finds the pair (s, t)
// that maximises the two-class entropy criterion, the first in the order
// s, then t, among equal maxima, and (0, 0) when no pair qualifies; search
// as for threshold_entropy_2d.
threshold_pair select_thresholds(const uint64_t* pair_counts, uint64_t pixel_count,
                                 pair_search search = pair_search::every_pair);

}  // namespace entrosplit::detail
