// The engine's stages over bands of scan lines, one call each, so that
// threshold_entropy_2d reads as their sequence and the benchmarks can time
// each on its own.
#pragma once

#include "bands.h"
#include "broad_windows.h"
#include "narrow_windows.h"
#include "window_sums.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace entrosplit::detail {

// Which window sums serve a region size: the fast path's, with 16-bit column
// sums up to 257 and 32-bit ones above; the general ones for n = 0. All give
// the same integers, so the choice never shows in a result.
enum class window_path { narrow, broad, general };
window_path window_path_for(int32_t n);

// What one band needs for both passes. Each band's state has cache lines of
// its own: a thread writes its own state on every scan line.
struct alignas(64) band_state {
    band rows_of_band = {};
    window_sum_rows rows;
    narrow_window_rows narrow;
    broad_window_rows broad;
    std::unique_ptr<uint32_t[]> first_column_sums;  // for rows_of_band.first_row
    std::unique_ptr<uint64_t[]> sums;               // wide window sums
    std::unique_ptr<uint8_t[]> line_scratch;        // wide mean bins, then white flags
    std::unique_ptr<uint16_t[]> cells;              // a scan line's pair cells
    std::unique_ptr<uint32_t[]> pair_tables;        // the band's pair counts
    std::unique_ptr<uint8_t[]> packed_line;         // for an output of bytes
    bool failed = false;
};

struct engine_run {
    scan_lines image;
    int32_t n = 0;
    uint64_t area = 0;
    window_path path = window_path::general;
    size_t band_total = 0;
    size_t sub_tables = 1;  // pair count tables per band
    std::unique_ptr<band_state[]> bands;
    scan_line_totals totals;
    std::mutex merge;
    std::unique_ptr<uint64_t[]> pair_counts;
    // The mean bin ranges (record_bin_ranges) of every scan line, from the
    // first pass for the second; null on the general path, or when memory
    // ran short.
    std::unique_ptr<uint8_t[]> bin_ranges;
    threshold_pair thresholds;
    bilevel_lines output;
    // Last, so that its threads end before anything they work on goes.
    band_crew crew;
};

// How many bands an image is split into on `threads` threads: no more than
// there are threads, and fewer where the bands would be too small to be
// worth a thread, or their scratch all together more than the input's own
// size (or 16 MiB, for a small one). The count never changes a result.
size_t bands_for(const scan_lines& image, int32_t n, int threads);

// Sets run up for input and n, already checked, in `bands` bands (fewer
// where memory runs out before every band has its scratch). Returns false
// when memory runs out.
bool prepare_engine_run(engine_run& run, const scan_lines& input, int32_t n, size_t bands);

// The first pass: run.pair_counts from every band, the bands' tables added
// up. Returns false when memory runs out.
bool count_pairs_pass(engine_run& run);

// run.thresholds from run.pair_counts, chosen among the pairs search allows.
void select_pass(engine_run& run, pair_search search = pair_search::every_pair);

// The second pass: every pixel of output from run.thresholds. Needs the
// first pass's band starts, and may be repeated.
void classify_pass(engine_run& run, const bilevel_lines& output);

// The whole engine in exactly `bands` bands (as memory allows), for input
// and n already checked: what threshold_entropy_2d runs, and what the
// tests split small images with. Returns nothing when memory runs out.
std::optional<threshold_pair> threshold_in_bands(const scan_lines& input, int32_t n, size_t bands,
                                                 const bilevel_lines& output,
                                                 pair_search search = pair_search::every_pair);

}  // namespace entrosplit::detail
