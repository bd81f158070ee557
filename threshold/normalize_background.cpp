// Background normalisation: the paper's brightness as a smooth surface, and
// every pixel rescaled against it, so that the exact engine afterwards sees
// paper of one brightness whatever the light was. The paper is brought to
// the page's brightest rather than to white: clipping it at 255 would leave
// a spike in the histogram that the entropy criterion splits.
//
// The background is what is left of the page once the strokes are taken
// out: a gray-level closing of the page reduced to small cells, a sixteenth
// of the tile size across (three pixels at 150 and 300 dpi), each cell's
// paper the brightest 2 x 2 square in it. Whatever is darker than the paper
// and wider than a few cells (a stain's rim, a fold, a gutter's edge)
// survives the closing and is evened out; strokes, narrower, do not, nor
// the shallow dip a blurred line of text leaves, level with the paper above
// and below it, where the cells are small enough to lie inside it. Ink too
// wide for the closing (bold headings, solid areas) is recognised by its
// darkness, below 0.4 times the paper beside it, and takes that paper
// instead, unless the dark area reaches the edge of the page: that is a
// shadow or the spine of a book, not print. A hard edge between paper and
// such a shadow is kept sharp: neither smoothed nor interpolated across.
// On a page of light print on a dark ground, the ground is such a shadow
// over most of the page: that page is evened out as its negative, so that
// its ground is taken for the paper and its print for ink.
//
// Everything is integers but one correctly rounded division per pixel, and
// every value depends only on the image and the tile size: the cells'
// paper is split over threads by rows of cells, the output by bands of
// scan lines, and neither split changes a value.
#include "bands.h"
#include "scan_lines.h"
#include "wide_vectors.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace entrosplit {

using namespace detail;

namespace {

// Backgrounds are in sixteenths of a gray level.
constexpr int64_t darkest_background = 16;
constexpr int64_t brightest_background = 255 * 16;
// Cells whose paper differs by more than this factor lie on either side of
// a hard edge (a spine, the shadow beyond a sheet): as ink is at 0.4 times
// the paper, so a hard edge is at half of it.
constexpr int64_t edge_ratio = 2;
// A pixel next to a hard edge within this factor, 5 / 4, of the darker
// side's paper is that paper, not ink; and only a shadow of at least 8 gray
// levels has paper of its own to be read against.
constexpr int64_t shadow_margin_numerator = 5;
constexpr int64_t shadow_margin_denominator = 4;
constexpr int64_t faintest_shadow = 8 * 16;
// Interpolation weights are in 256ths.
constexpr int weight_bits = 8;
constexpr int64_t weight_one = int64_t{1} << weight_bits;

// floor(numerator / denominator) for denominator > 0.
int64_t floor_divide(int64_t numerator, int64_t denominator) {
    const int64_t quotient = numerator / denominator;
    return quotient * denominator > numerator ? quotient - 1 : quotient;
}

// The tiles along one side of the image: count of them, tile k covering
// extent * k / count ... extent * (k + 1) / count - 1, all of nearly equal
// size.
struct tile_axis {
    int64_t extent;
    int64_t count;
    int64_t start(int64_t k) const { return extent * k / count; }
    // Twice the tile's centre, so that pixel p's centre is at 2p + 1.
    int64_t doubled_centre(int64_t k) const { return start(k) + start(k + 1); }
};

tile_axis axis_of(int64_t extent, int32_t tile_size) {
    return {extent, std::max<int64_t>(1, (extent + tile_size / 2) / tile_size)};
}

// Where pixel p lies between tile centres: the background is that of tile
// k, weighted by 1 - weight / 256, plus that of tile k + 1, weighted by
// weight / 256. Outside the outer centres the weight goes below 0 or past
// 256, extrapolating.
struct interpolation {
    int64_t k;
    int64_t weight;
};

interpolation interpolation_at(const tile_axis& axis, int64_t p) {
    if (axis.count == 1) {
        return {0, 0};
    }
    int64_t k = 0;
    // The last centre at or before the pixel, one short of the end at most.
    int64_t low = 0, high = axis.count - 2;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        if (axis.doubled_centre(middle) <= 2 * p + 1) {
            k = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    const int64_t from = axis.doubled_centre(k);
    const int64_t span = axis.doubled_centre(k + 1) - from;
    // Rounded to the nearest 256th, halves upwards.
    return {k, floor_divide(2 * (2 * p + 1 - from) * weight_one + span, 2 * span)};
}

struct normalization_run {
    const uint8_t* first_line;
    ptrdiff_t stride;
    tile_axis across;
    tile_axis down;
    size_t tile_band_total;  // bands of tile rows, for the tiles' statistics
    size_t band_total;       // bands of scan lines, for the output
    uint8_t* output;
    ptrdiff_t output_stride;
    // Per cell, row after row of cells.
    // The cells' paper, then their closing; once the backgrounds are
    // filled, for the span from each cell to the cells right of and above
    // it, the darker side's paper where it crosses a hard edge, else 0.
    std::unique_ptr<uint16_t[]> estimates;
    std::unique_ptr<uint16_t[]> backgrounds;  // after filling and smoothing
    std::unique_ptr<uint16_t[]> scratch;
    std::unique_ptr<uint32_t[]> candidates;
    std::unique_ptr<uint32_t[]> next_candidates;
    // Per band of rows of cells, two values at every column.
    std::unique_ptr<uint16_t[]> line_scratch;
    // Per tile column, the first column of every span between two tile
    // centres (and the width after the last); per column, its weight.
    std::unique_ptr<int64_t[]> span_starts;
    // Per column of cells, its first column (and the width after the last).
    std::unique_ptr<int64_t[]> cell_starts;
    std::unique_ptr<int32_t[]> column_weights;
    // Per band of scan lines: the backgrounds of the rows of tiles above and
    // below its current scan line, and the shadows between them, at every
    // column.
    std::unique_ptr<int32_t[]> across_lines;
    // The brightest paper of the page, in sixteenths: what the paper becomes.
    int32_t paper;
    // The threads of every stage, the passes over the cells included (which
    // take the run as it stands, const). Last, so that they end first.
    mutable band_crew crew;
};

// The brightest 2 x 2 square that starts in each column on one of the
// pairs of `lines` scan lines (at least 2), as the sum of its four pixels:
// the paper near strokes, with the grain of the paper halved.
WIDE_VECTORS void brightest_squares(const uint8_t* first_line, ptrdiff_t stride, int64_t lines, int64_t width,
                                    uint16_t* pairs, uint16_t* brightest) {
    std::fill_n(brightest, width, uint16_t{0});
    // Pairs of scan lines side by side, the last pair of an odd count
    // overlapping the one before.
    for (int64_t pair = 0; pair < lines; pair += 2) {
        const int64_t row = std::min(pair, lines - 2);
        const uint8_t* upper = first_line + row * stride;
        const uint8_t* lower = upper + stride;
        for (int64_t column = 0; column < width; ++column) {
            pairs[column] = static_cast<uint16_t>(upper[column] + lower[column]);
        }
        for (int64_t column = 0; column + 1 < width; ++column) {
            brightest[column] =
                std::max(brightest[column], static_cast<uint16_t>(pairs[column] + pairs[column + 1]));
        }
        // A page one column wide takes its squares from that column twice.
        if (width == 1) {
            brightest[0] = std::max(brightest[0], static_cast<uint16_t>(2 * pairs[0]));
        }
    }
}

// The paper of every cell of one band of rows of cells, in sixteenths: its
// brightest 2 x 2 square, which a cell that holds any paper between its
// strokes has; only a cell inside a wide dark feature is dark.
void estimate_band(void* context, size_t k) {
    auto& run = *static_cast<normalization_run*>(context);
    const band rows = band_of(run.down.count, run.tile_band_total, k);
    const int64_t width = run.across.extent;
    uint16_t* pairs = run.line_scratch.get() + static_cast<int64_t>(k) * 2 * width;
    uint16_t* brightest = pairs + width;
    for (int64_t cell_row = rows.first_row; cell_row < rows.end_row; ++cell_row) {
        // The squares start within the cell, the last of a cell one pixel
        // high (at the image's end) one scan line before it; a page one
        // scan line high takes its squares from that line twice.
        const int64_t first_row =
            std::min(run.down.start(cell_row), std::max<int64_t>(run.down.extent - 2, 0));
        const int64_t end_row = run.down.start(cell_row + 1);
        const ptrdiff_t stride = run.down.extent > 1 ? run.stride : 0;
        brightest_squares(run.first_line + first_row * run.stride, stride,
                          std::max<int64_t>(end_row - first_row, 2), width, pairs, brightest);
        uint16_t* cells = run.estimates.get() + cell_row * run.across.count;
        const int64_t* starts = run.cell_starts.get();
        for (int64_t cell = 0; cell < run.across.count; ++cell) {
            const int64_t first_column = std::min(starts[cell], std::max<int64_t>(width - 2, 0));
            const int64_t last_column = std::max(first_column, starts[cell + 1] - 2);
            uint16_t value = 0;
            for (int64_t column = first_column; column <= last_column; ++column) {
                value = std::max(value, brightest[column]);
            }
            cells[cell] = static_cast<uint16_t>(4 * value);
        }
    }
}

// Runs pass(first_row, end_row) on every band of rows of cells, one band
// per thread, and returns when all are done. Each pass writes only its own
// rows, so that no value depends on the split.
template <typename Pass>
void over_cell_rows(const normalization_run& run, const Pass& pass) {
    struct job {
        const normalization_run* run;
        const Pass* pass;
    } work{&run, &pass};
    for_each_band(
        run.crew, run.tile_band_total,
        [](void* context, size_t k) {
            const auto& [run, pass] = *static_cast<const job*>(context);
            const band rows = band_of(run->down.count, run->tile_band_total, k);
            (*pass)(rows.first_row, rows.end_row);
        },
        &work);
}

// The picks of a dilation and an erosion, as types, so that the passes
// inline them.
struct larger {
    uint16_t operator()(uint16_t a, uint16_t b) const { return std::max(a, b); }
};
struct smaller {
    uint16_t operator()(uint16_t a, uint16_t b) const { return std::min(a, b); }
};

// Each cell of a row the extreme of the cells within `reach` (1 or 2) of
// it along the row: those with all their neighbours in the row, then those
// near its ends.
template <int64_t reach, typename Pick>
inline void extremes_along(const uint16_t* from, uint16_t* to, int64_t columns, Pick pick) {
    for (int64_t j = reach; j < columns - reach; ++j) {
        uint16_t extreme = pick(from[j], pick(from[j - 1], from[j + 1]));
        if constexpr (reach == 2) {
            extreme = pick(extreme, pick(from[j - 2], from[j + 2]));
        }
        to[j] = extreme;
    }
    for (int64_t j = 0; j < columns; j = j + 1 == reach ? std::max(j + 1, columns - reach) : j + 1) {
        uint16_t extreme = from[j];
        for (int64_t other = std::max<int64_t>(j - reach, 0); other <= std::min(j + reach, columns - 1);
             ++other) {
            extreme = pick(extreme, from[other]);
        }
        to[j] = extreme;
    }
}

WIDE_VECTORS void largest_within_one(const uint16_t* from, uint16_t* to, int64_t columns) {
    extremes_along<1>(from, to, columns, larger{});
}

WIDE_VECTORS void smallest_within_one(const uint16_t* from, uint16_t* to, int64_t columns) {
    extremes_along<1>(from, to, columns, smaller{});
}

WIDE_VECTORS void smallest_within_two(const uint16_t* from, uint16_t* to, int64_t columns) {
    extremes_along<2>(from, to, columns, smaller{});
}

// to[j] = pick(to[j], from[j]) along a row.
WIDE_VECTORS void largest_into(uint16_t* to, const uint16_t* from, int64_t columns) {
    for (int64_t j = 0; j < columns; ++j) {
        to[j] = std::max(to[j], from[j]);
    }
}

WIDE_VECTORS void smallest_into(uint16_t* to, const uint16_t* from, int64_t columns) {
    for (int64_t j = 0; j < columns; ++j) {
        to[j] = std::min(to[j], from[j]);
    }
}

// The extreme over the square of cells within `reach` of each, in place:
// the largest within one cell (a dilation) or the smallest within one or
// two (an erosion), cells at the grid's edge taking the extreme of the
// cells they have. Along rows, then down columns, each a pass over whole
// lines of cells at a time. The reach is one or two cells, so the direct
// scan costs what running extremes would.
void extremes_around(const normalization_run& run, uint16_t* cells, uint16_t* scratch, int64_t reach,
                     bool dilation) {
    const int64_t columns = run.across.count;
    const int64_t rows = run.down.count;
    const auto along = dilation ? largest_within_one : reach == 1 ? smallest_within_one : smallest_within_two;
    over_cell_rows(run, [&](int64_t first_row, int64_t end_row) {
        for (int64_t i = first_row; i < end_row; ++i) {
            along(cells + i * columns, scratch + i * columns, columns);
        }
    });
    over_cell_rows(run, [&](int64_t first_row, int64_t end_row) {
        for (int64_t i = first_row; i < end_row; ++i) {
            uint16_t* to = cells + i * columns;
            std::copy_n(scratch + i * columns, columns, to);
            for (int64_t other = std::max<int64_t>(i - reach, 0); other <= std::min(i + reach, rows - 1);
                 ++other) {
                (dilation ? largest_into : smallest_into)(to, scratch + other * columns, columns);
            }
        }
    });
}

// The closing of the cells' paper: the largest over the 3 x 3 cells around
// each takes out what dark is narrower than about two cells, then the
// smallest over 5 x 5 brings back a wider dark feature to its full width
// and depth. The erosion reaches one cell further than the dilation
// because a cell's own paper, its brightest square, already reaches
// across the cell: a soft-edged rim would otherwise come back shallower
// than it is. No cell comes out darker than its own paper, which the
// further reach would do beside a hard edge, moving the edge by a cell.
void close_cells(normalization_run& run) {
    const int64_t columns = run.across.count;
    // The cells' own paper, kept in the backgrounds until they are filled.
    uint16_t* own = run.backgrounds.get();
    uint16_t* cells = run.estimates.get();
    std::copy_n(cells, columns * run.down.count, own);
    extremes_around(run, cells, run.scratch.get(), 1, true);
    extremes_around(run, cells, run.scratch.get(), 2, false);
    over_cell_rows(run, [&](int64_t first_row, int64_t end_row) {
        largest_into(cells + first_row * columns, own + first_row * columns, (end_row - first_row) * columns);
    });
}

// A text line whose strokes leave a cell no paper between them makes a dip
// in the closing, narrow across the line and level with the paper above
// and below it, and not deep; a stain's rim has paper of different levels
// on its two sides, or is deeper. A cell below both the brightest of the
// `dip_reach` cells above it and the brightest of as many below, where
// those two agree within 1 / 16 and the cell is within 1 / 8 of the darker,
// takes the darker of them.
constexpr int64_t dip_reach = 4;

// One row of cells with its dips filled: `above` and `below` the rows
// within reach on either side, a row repeated where the grid ends.
WIDE_VECTORS void fill_dips_in_row(const uint16_t* own, const uint16_t* const* above,
                                   const uint16_t* const* below, uint16_t* to, int64_t columns) {
    for (int64_t j = 0; j < columns; ++j) {
        uint16_t up = above[0][j];
        uint16_t down = below[0][j];
        for (int64_t k = 1; k < dip_reach; ++k) {
            up = std::max(up, above[k][j]);
            down = std::max(down, below[k][j]);
        }
        const uint16_t lower = std::min(up, down);
        const uint16_t upper = std::max(up, down);
        const bool dip = lower > own[j] && 16 * (upper - lower) <= lower && 8 * (lower - own[j]) <= lower;
        to[j] = dip ? lower : own[j];
    }
}

void fill_line_dips(normalization_run& run) {
    const int64_t columns = run.across.count;
    const int64_t rows = run.down.count;
    const uint16_t* cells = run.estimates.get();
    uint16_t* filled = run.scratch.get();
    over_cell_rows(run, [&](int64_t first_row, int64_t end_row) {
        for (int64_t i = first_row; i < end_row; ++i) {
            uint16_t* to = filled + i * columns;
            if (i == 0 || i == rows - 1) {
                std::copy_n(cells + i * columns, columns, to);
                continue;
            }
            const uint16_t* above[dip_reach];
            const uint16_t* below[dip_reach];
            for (int64_t k = 0; k < dip_reach; ++k) {
                above[k] = cells + std::max<int64_t>(i - 1 - k, 0) * columns;
                below[k] = cells + std::min(i + 1 + k, rows - 1) * columns;
            }
            fill_dips_in_row(cells + i * columns, above, below, to, columns);
        }
    });
    // The filled cells are the estimates now, the old ones the scratch.
    std::swap(run.estimates, run.scratch);
}

// Tiles that hold only ink take the paper of their neighbours: a tile is
// ink when a neighbour's paper is more than 2.5 times its own. Such areas
// fill from their edges inwards, one ring of tiles a round, each tile from
// the neighbours that qualified it as they stood at the start of the round.
// Each round looks only at the neighbours of the last round's fills, so the
// work stays in proportion to the tiles however large the areas.
constexpr uint16_t filled_mark = 1;
constexpr uint16_t queued_mark = 2;

// Calls visit(tile) for every neighbour of tile t and t itself.
template <typename Visit>
void for_each_neighbour(const tile_axis& across, const tile_axis& down, size_t t, Visit visit) {
    const auto row = static_cast<int64_t>(t) / across.count;
    const auto column = static_cast<int64_t>(t) % across.count;
    for (int64_t i = std::max<int64_t>(row - 1, 0); i <= std::min(row + 1, down.count - 1); ++i) {
        for (int64_t j = std::max<int64_t>(column - 1, 0); j <= std::min(column + 1, across.count - 1); ++j) {
            visit(static_cast<size_t>(i * across.count + j));
        }
    }
}

void fill_ink_tiles(normalization_run& run) {
    const auto tiles = static_cast<size_t>(run.across.count * run.down.count);
    uint16_t* background = run.backgrounds.get();
    // The cells' marks take the scratch, once the largest around each is
    // found.
    uint16_t* marks = run.scratch.get();
    uint32_t* candidates = run.candidates.get();
    uint32_t* next = run.next_candidates.get();
    // The first round's candidates: the cells with a neighbour bright
    // enough to fill them, found from the largest around each.
    std::copy_n(run.estimates.get(), tiles, background);
    extremes_around(run, background, marks, 1, true);
    std::fill_n(marks, tiles, uint16_t{0});
    size_t candidate_count = 0;
    for (size_t t = 0; t < tiles; ++t) {
        if (2 * uint32_t{background[t]} > 5 * uint32_t{run.estimates[t]}) {
            marks[t] = queued_mark;
            candidates[candidate_count++] = static_cast<uint32_t>(t);
        }
    }
    std::copy_n(run.estimates.get(), tiles, background);
    while (candidate_count > 0) {
        // The round's fills, gathered at the front of the candidates, their
        // paper at the front of the next round's.
        size_t filled = 0;
        for (size_t c = 0; c < candidate_count; ++c) {
            const size_t t = candidates[c];
            const uint64_t own = run.estimates[t];
            uint64_t sum = 0, count = 0;
            for_each_neighbour(run.across, run.down, t, [&](size_t u) {
                if (2 * uint64_t{background[u]} > 5 * own) {
                    sum += background[u];
                    ++count;
                }
            });
            marks[t] = 0;
            if (count > 0) {
                next[filled] = static_cast<uint32_t>((2 * sum + count) / (2 * count));
                candidates[filled++] = static_cast<uint32_t>(t);
            }
        }
        // They take effect together; their unfilled neighbours are the next
        // round's candidates.
        for (size_t f = 0; f < filled; ++f) {
            background[candidates[f]] = static_cast<uint16_t>(next[f]);
            marks[candidates[f]] = filled_mark;
        }
        candidate_count = 0;
        for (size_t f = 0; f < filled; ++f) {
            for_each_neighbour(run.across, run.down, candidates[f], [&](size_t u) {
                if (marks[u] == 0) {
                    marks[u] = queued_mark;
                    next[candidate_count++] = static_cast<uint32_t>(u);
                }
            });
        }
        std::swap(candidates, next);
    }
}

// A filled area that reaches the edge of the page is a shadow (a book's
// spine, the dark beyond a scanned sheet), not ink: it keeps its own
// darkness, which the rescaling then takes out. Returns how many cells
// such areas cover.
size_t unfill_edge_areas(normalization_run& run) {
    const int64_t columns = run.across.count;
    const int64_t rows = run.down.count;
    uint16_t* marks = run.scratch.get();
    uint32_t* queue = run.candidates.get();
    size_t queued = 0;
    const auto take = [&](size_t t) {
        if (marks[t] == filled_mark) {
            marks[t] = 0;
            run.backgrounds[t] = run.estimates[t];
            queue[queued++] = static_cast<uint32_t>(t);
        }
    };
    for (int64_t j = 0; j < columns; ++j) {
        take(static_cast<size_t>(j));
        take(static_cast<size_t>((rows - 1) * columns + j));
    }
    for (int64_t i = 0; i < rows; ++i) {
        take(static_cast<size_t>(i * columns));
        take(static_cast<size_t>(i * columns + columns - 1));
    }
    for (size_t q = 0; q < queued; ++q) {
        for_each_neighbour(run.across, run.down, queue[q], take);
    }
    return queued;
}

// Whether two cells' paper differs by more than edge_ratio.
inline bool across_an_edge(uint32_t a, uint32_t b) {
    return a > edge_ratio * b || b > edge_ratio * a;
}

// A neighbour's paper for smoothing a cell: its own, unless a hard edge lies
// between them, when the cell stands in for it.
inline uint32_t beside(uint32_t neighbour, uint32_t cell) {
    return across_an_edge(neighbour, cell) ? cell : neighbour;
}

// The darker side's paper where the span between four cells crosses a hard
// edge, else 0.
inline uint16_t shadow_between(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    const uint16_t low = std::min(std::min(a, b), std::min(c, d));
    const uint16_t high = std::max(std::max(a, b), std::max(c, d));
    return high > edge_ratio * low && low >= faintest_shadow ? low : uint16_t{0};
}

// The shadows of the spans from one row of cells (line) to the next; the
// last column of cells spans to itself.
WIDE_VECTORS void shadows_along(const uint16_t* line, const uint16_t* next, int64_t columns,
                                uint16_t* shadows) {
    for (int64_t j = 0; j + 1 < columns; ++j) {
        shadows[j] = shadow_between(line[j], line[j + 1], next[j], next[j + 1]);
    }
    const int64_t last = columns - 1;
    shadows[last] = shadow_between(line[last], line[last], next[last], next[last]);
}

// Where the span from each cell to the cells right of and above it crosses
// a hard edge, or lies beside a span that does, the darker side's paper
// (the darkest, beside several), from the backgrounds before they are
// smoothed; else 0. Written over the cells' estimates, spent by then. The
// span is that of the interpolation between the four cells' centres, the
// last row and column of cells taking themselves as the further ones. The
// spans beside take it too because the cell on the edge holds a blend of
// both sides, and the span between it and the brighter side crosses the
// edge as well.
void find_shadows(normalization_run& run) {
    const int64_t columns = run.across.count;
    const int64_t rows = run.down.count;
    const uint16_t* background = run.backgrounds.get();
    uint16_t* shadows = run.estimates.get();
    over_cell_rows(run, [&](int64_t first_row, int64_t end_row) {
        for (int64_t i = first_row; i < end_row; ++i) {
            shadows_along(background + i * columns, background + std::min(i + 1, rows - 1) * columns, columns,
                          shadows + i * columns);
        }
    });
    // No shadow as the largest value, for the smallest around each span.
    const auto swap_none = [&](int64_t first_row, int64_t end_row) {
        for (int64_t t = first_row * columns; t < end_row * columns; ++t) {
            shadows[t] = shadows[t] == 0 ? UINT16_MAX : shadows[t] == UINT16_MAX ? 0 : shadows[t];
        }
    };
    over_cell_rows(run, swap_none);
    extremes_around(run, shadows, run.scratch.get(), 1, false);
    over_cell_rows(run, swap_none);
}

// (1, 2, 1) / 4 of each cell with the cells before and after it (across or
// down), a neighbour across a hard edge replaced by the cell itself.
inline uint16_t smoothed(uint32_t before, uint32_t cell, uint32_t after) {
    return static_cast<uint16_t>((beside(before, cell) + 2 * cell + beside(after, cell) + 2) / 4);
}

WIDE_VECTORS void smooth_along(const uint16_t* line, int64_t columns, uint16_t* smoothed_line) {
    smoothed_line[0] = line[0];
    smoothed_line[columns - 1] = line[columns - 1];
    for (int64_t j = 1; j + 1 < columns; ++j) {
        smoothed_line[j] = smoothed(line[j - 1], line[j], line[j + 1]);
    }
}

WIDE_VECTORS void smooth_down(const uint16_t* above, const uint16_t* middle, const uint16_t* below,
                              int64_t columns, uint16_t* smoothed_line) {
    for (int64_t j = 0; j < columns; ++j) {
        smoothed_line[j] = smoothed(above[j], middle[j], below[j]);
    }
}

// (1, 2, 1) / 4 along rows, then down columns; the tiles at either end of a
// line stay, so that a background that changes linearly stays exactly so.
void smooth_backgrounds(normalization_run& run) {
    const int64_t columns = run.across.count;
    const int64_t rows = run.down.count;
    uint16_t* background = run.backgrounds.get();
    uint16_t* across = run.scratch.get();
    over_cell_rows(run, [&](int64_t first_row, int64_t end_row) {
        for (int64_t i = first_row; i < end_row; ++i) {
            smooth_along(background + i * columns, columns, across + i * columns);
        }
    });
    over_cell_rows(run, [&](int64_t first_row, int64_t end_row) {
        for (int64_t i = first_row; i < end_row; ++i) {
            const uint16_t* middle = across + i * columns;
            if (i == 0 || i == rows - 1) {
                std::copy_n(middle, columns, background + i * columns);
            } else {
                smooth_down(middle - columns, middle, middle + columns, columns, background + i * columns);
            }
        }
    });
}

// One row of tiles' backgrounds at every column, interpolated along the
// row: in 256ths of sixteenths, not yet rounded.
WIDE_VECTORS void backgrounds_across(const uint16_t* tiles, int64_t tile_count, const int64_t* span_starts,
                                     const int32_t* weights, int32_t* across) {
    for (int64_t k = 0; k < std::max<int64_t>(tile_count - 1, 1); ++k) {
        const auto from = static_cast<int32_t>(tiles[k]);
        // A single tile column has one span, with the same tile at both ends.
        const auto to = static_cast<int32_t>(tiles[std::min(k + 1, tile_count - 1)]);
        for (int64_t column = span_starts[k]; column < span_starts[k + 1]; ++column) {
            across[column] = from * int32_t{weight_one} + (to - from) * weights[column];
        }
    }
}

// Each span's shadow at every column of the span, as backgrounds_across
// lays the spans; false, and nothing written, where the row has none.
bool shadows_across(const uint16_t* shadows, int64_t tile_count, const int64_t* span_starts,
                    int32_t* across) {
    const int64_t spans = std::max<int64_t>(tile_count - 1, 1);
    if (std::all_of(shadows, shadows + spans, [](uint16_t shadow) { return shadow == 0; })) {
        return false;
    }
    for (int64_t k = 0; k < spans; ++k) {
        std::fill(across + span_starts[k], across + span_starts[k + 1], int32_t{shadows[k]});
    }
    return true;
}

// The background weight / 256 of the way from the row of tiles above
// (upper) to the one below (lower), in sixteenths: integers throughout.
inline int32_t background_between(int32_t upper, int32_t lower, int32_t weight) {
    return std::clamp(
        (upper * (int32_t{weight_one} - weight) + lower * weight + (int32_t{1} << (2 * weight_bits - 1))) >>
            (2 * weight_bits),
        int32_t{darkest_background}, int32_t{brightest_background});
}

// v * paper / b as the correctly rounded single-precision quotient of two
// exact integers (both below 2^24), plus one half, truncated. Every step is
// exact or correctly rounded IEEE arithmetic, so the vector and the scalar
// code give the same bytes.
inline uint8_t rescaled(uint8_t level, int32_t paper, int32_t background) {
    const float scaled = static_cast<float>(level * paper) / static_cast<float>(background) + 0.5f;
    return static_cast<uint8_t>(std::min(scaled, 255.0f));
}

// Rescales one scan line lying weight / 256 of the way from the row of
// tiles above (upper) to the one below (lower).
WIDE_VECTORS void rescale_line(const uint8_t* input, const int32_t* upper, const int32_t* lower,
                               int32_t weight, int64_t width, int32_t paper, uint8_t* output) {
    for (int64_t column = 0; column < width; ++column) {
        output[column] =
            rescaled(input[column], paper, background_between(upper[column], lower[column], weight));
    }
}

// The same beside a hard edge: where a column's span crosses one (its
// shadow, the darker side's paper, not 0), a pixel darker than the
// interpolated background but within 5 / 4 of the shadow is the shadow's
// paper, and its own level, at least the shadow's, is its background. The
// cells on the edge hold the paper of its brighter side, so that without
// this the shadow's first pixels would come out as a dark line.
WIDE_VECTORS void rescale_line_beside_shadows(const uint8_t* input, const int32_t* upper,
                                              const int32_t* lower, const int32_t* shadows, int32_t weight,
                                              int64_t width, int32_t paper, uint8_t* output) {
    for (int64_t column = 0; column < width; ++column) {
        const int32_t level = 16 * int32_t{input[column]};
        const int32_t shadow = shadows[column];
        int32_t background = background_between(upper[column], lower[column], weight);
        if (shadow > 0 && level < background &&
            shadow_margin_denominator * level <= shadow_margin_numerator * shadow) {
            background = std::max(level, shadow);
        }
        output[column] = rescaled(input[column], paper, background);
    }
}

void rescale_band(void* context, size_t k) {
    auto& run = *static_cast<normalization_run*>(context);
    const int64_t columns = run.across.count;
    const int64_t width = run.across.extent;
    int32_t* upper = run.across_lines.get() + static_cast<int64_t>(k) * 3 * width;
    int32_t* lower = upper + width;
    int32_t* shadows = lower + width;
    bool beside_shadows = false;
    const band rows = band_of(run.down.extent, run.band_total, k);
    int64_t tile_row = -1;
    for (int64_t row = rows.first_row; row < rows.end_row; ++row) {
        const interpolation at = interpolation_at(run.down, row);
        // The two rows of cells change only once a cell's height, and then
        // mostly by one: the lower row becomes the upper.
        if (at.k != tile_row) {
            const uint16_t* cells = run.backgrounds.get() + at.k * columns;
            if (tile_row >= 0 && at.k == tile_row + 1) {
                std::swap(upper, lower);
            } else {
                backgrounds_across(cells, columns, run.span_starts.get(), run.column_weights.get(), upper);
            }
            backgrounds_across(run.down.count > 1 ? cells + columns : cells, columns, run.span_starts.get(),
                               run.column_weights.get(), lower);
            beside_shadows =
                shadows_across(run.estimates.get() + at.k * columns, columns, run.span_starts.get(), shadows);
            tile_row = at.k;
        }
        const uint8_t* line = run.first_line + row * run.stride;
        uint8_t* output = run.output + row * run.output_stride;
        if (beside_shadows) {
            rescale_line_beside_shadows(line, upper, lower, shadows, static_cast<int32_t>(at.weight), width,
                                        run.paper, output);
        } else {
            rescale_line(line, upper, lower, static_cast<int32_t>(at.weight), width, run.paper, output);
        }
    }
}

// Cells a sixteenth of a tile across, three pixels at least: the closing
// then takes out what is narrower than about a fifth of a tile (the
// strokes of text at the tile's resolution) and keeps what is wider (a
// stain's rim, a sixteenth of an inch and more, down to its soft edge's
// deepest part).
int32_t cell_size_for(int32_t tile_size) {
    return std::max(3, (tile_size + 8) / 16);
}

// The run's cells, bands and every table it needs; false when memory runs
// out.
bool prepare_normalization(normalization_run& run, const scan_lines& input, int32_t tile_size, int threads,
                           uint8_t* output, ptrdiff_t output_stride) {
    run.first_line = input.first_line;
    run.stride = input.stride;
    const int32_t cell_size = cell_size_for(tile_size);
    run.across = axis_of(input.width, cell_size);
    run.down = axis_of(input.height, cell_size);
    run.output = output;
    run.output_stride = output_stride;
    if (run.across.count * run.down.count > int64_t{UINT32_MAX}) {
        return false;
    }
    const auto tiles = static_cast<size_t>(run.across.count * run.down.count);
    const auto columns = static_cast<size_t>(run.across.count);
    const auto width = static_cast<size_t>(input.width);
    const int thread_count = thread_total(threads);
    run.tile_band_total = band_count(run.down.count, thread_count);
    run.band_total = band_count(input.height, thread_count);
    run.estimates.reset(new (std::nothrow) uint16_t[tiles]);
    run.backgrounds.reset(new (std::nothrow) uint16_t[tiles]);
    run.scratch.reset(new (std::nothrow) uint16_t[tiles]);
    run.candidates.reset(new (std::nothrow) uint32_t[tiles]);
    run.next_candidates.reset(new (std::nothrow) uint32_t[tiles]);
    run.line_scratch.reset(new (std::nothrow) uint16_t[run.tile_band_total * 2 * width]);
    run.span_starts.reset(new (std::nothrow) int64_t[columns + 1]);
    run.cell_starts.reset(new (std::nothrow) int64_t[columns + 1]);
    run.column_weights.reset(new (std::nothrow) int32_t[width]);
    run.across_lines.reset(new (std::nothrow) int32_t[run.band_total * 3 * width]);
    return run.estimates && run.backgrounds && run.scratch && run.candidates && run.next_candidates &&
           run.line_scratch && run.span_starts && run.cell_starts && run.column_weights && run.across_lines;
}

// The cells' backgrounds, from their paper through the closing, the dips of
// text lines, ink and shadows, smoothed. With white_on_black not null,
// stops first where the areas of ink that reach the page's edge cover more
// than half of the cells, setting it: the page is light on dark.
void estimate_backgrounds(normalization_run& run, int32_t tile_size, bool* white_on_black) {
    int64_t* cell_starts = run.cell_starts.get();
    for (int64_t k = 0; k <= run.across.count; ++k) {
        cell_starts[k] = run.across.start(k);
    }
    for_each_band(run.crew, run.tile_band_total, estimate_band, &run);
    close_cells(run);
    // Only cells a sixteenth of a tile are small enough beside a text line
    // to lie wholly inside it; the reach, four cells, is then a quarter of a
    // tile. On a smaller tile the cells, three pixels at least, are wider
    // than that, and four of them reach across a narrow stain ring's rim.
    if (cell_size_for(tile_size) == (tile_size + 8) / 16) {
        fill_line_dips(run);
    }
    fill_ink_tiles(run);
    const size_t shadow_cells = unfill_edge_areas(run);
    if (white_on_black && 2 * shadow_cells > static_cast<size_t>(run.across.count * run.down.count)) {
        *white_on_black = true;
        return;
    }
    find_shadows(run);
    smooth_backgrounds(run);
}

// The page's brightest paper, which every pixel is brought to (where the
// light is at its brightest, pixels keep their level), and where each
// column lies between tile centres.
void prepare_rescale(normalization_run& run, int64_t width) {
    const auto tiles = static_cast<size_t>(run.across.count * run.down.count);
    run.paper = static_cast<int32_t>(
        std::clamp<int64_t>(*std::max_element(run.backgrounds.get(), run.backgrounds.get() + tiles),
                            darkest_background, brightest_background));
    // Spans between tile centres: span k runs from the first column past
    // centre k to centre k + 1; the first starts at column 0 and the last
    // ends at the width.
    int64_t* span_starts = run.span_starts.get();
    const int64_t spans = std::max<int64_t>(run.across.count - 1, 1);
    span_starts[0] = 0;
    for (int64_t k = 1; k < spans; ++k) {
        // The first column whose centre lies at or past centre k.
        span_starts[k] = run.across.doubled_centre(k) / 2;
    }
    span_starts[spans] = width;
    int32_t* column_weights = run.column_weights.get();
    for (int64_t column = 0; column < width; ++column) {
        column_weights[column] = static_cast<int32_t>(interpolation_at(run.across, column).weight);
    }
}

// Evens out the light of the scan lines of input into output (scan lines
// as for input, output_stride apart). With white_on_black not null, first
// looks at which side of the page is its paper: where the areas of ink
// that reach the page's edge cover more than half of the cells, the page
// is light on dark, and it returns with *white_on_black set and nothing
// written.
status normalize_lines(const scan_lines& input, int32_t tile_size, int threads, uint8_t* output,
                       ptrdiff_t output_stride, bool* white_on_black) {
    auto run = std::unique_ptr<normalization_run>(new (std::nothrow) normalization_run{});
    if (!run || !prepare_normalization(*run, input, tile_size, threads, output, output_stride)) {
        return status::out_of_memory;
    }
    estimate_backgrounds(*run, tile_size, white_on_black);
    if (white_on_black && *white_on_black) {
        return status::ok;
    }
    prepare_rescale(*run, input.width);
    for_each_band(run->crew, run->band_total, rescale_band, run.get());
    return status::ok;
}

// Each pixel v of a band of scan lines of the output becomes 255 - v.
struct inversion {
    const uint8_t* first_line;
    ptrdiff_t stride;
    int64_t width;
    int64_t height;
    size_t band_total;
    uint8_t* output;
    ptrdiff_t output_stride;
};

void invert_band(void* context, size_t k) {
    const auto& job = *static_cast<const inversion*>(context);
    const band rows = band_of(job.height, job.band_total, k);
    for (int64_t row = rows.first_row; row < rows.end_row; ++row) {
        const uint8_t* line = job.first_line + row * job.stride;
        uint8_t* to = job.output + row * job.output_stride;
        for (int64_t column = 0; column < job.width; ++column) {
            to[column] = static_cast<uint8_t>(255 - line[column]);
        }
    }
}

void invert_lines(const scan_lines& input, int threads, uint8_t* output, ptrdiff_t output_stride) {
    inversion job{input.first_line,
                  input.stride,
                  input.width,
                  input.height,
                  band_count(input.height, thread_total(threads)),
                  output,
                  output_stride};
    for_each_band(job.band_total, invert_band, &job);
}

}  // namespace

status normalize_background(const gray_pixels& picture, int32_t tile_size, int threads,
                            uint8_t* output_pixels, ptrdiff_t output_stride) {
    if (!picture.pixels || picture.width < 1 || picture.height < 1) {
        return status::no_pixel;
    }
    if (!output_pixels) {
        return status::no_output;
    }
    if (tile_size < min_tile_size || tile_size > max_tile_size) {
        return status::tile_size_out_of_range;
    }
    if (!accepts_thread_count(threads)) {
        return status::thread_count_out_of_range;
    }
    // The tiles are laid from the picture's bottom row, as the thresholding
    // counts its scan lines.
    const scan_lines input = bottom_up(picture);
    uint8_t* output = output_pixels + (picture.height - 1) * output_stride;
    bool white_on_black = false;
    const status first = normalize_lines(input, tile_size, threads, output, -output_stride, &white_on_black);
    if (first != status::ok || !white_on_black) {
        return first;
    }
    // Light print on a dark ground: the ground is the paper. The page is
    // evened out as its negative, dark print on light paper, and turned
    // back.
    invert_lines(input, threads, output, -output_stride);
    const scan_lines negative{output, -output_stride, input.width, input.height};
    const status second = normalize_lines(negative, tile_size, threads, output, -output_stride, nullptr);
    if (second == status::ok) {
        invert_lines(negative, threads, output, -output_stride);
    }
    return second;
}

}  // namespace entrosplit
