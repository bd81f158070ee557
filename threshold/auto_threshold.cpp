// Thresholding that decides its own settings from the page. The page's
// strokes are found by their edges, pixels of a high local contrast that
// stands out of the paper's own noise; every pixel with enough edge pixels
// around it is ink when it is no lighter than a level between the ink and
// the paper on either side of those edges, so that strokes keep their
// width, faint or thin ones too. The two-dimensional entropy pair of the
// evened-out page then fills what the edges cannot reach, the insides of
// strokes wider than the window, where they touch ink found at an edge;
// specks too small to be strokes, at the strokes' own width, are taken
// out. A page without an edge that stands out is blank, and comes out
// white; a page of light print on a dark ground is read as its negative.
//
// Every decision is made in integers, so the result depends on the image
// and the tile size alone. The passes over the page are split into bands
// of rows, one per thread; a band reads the rows around its own that its
// windows reach, and writes only its own. The areas and patches of ink
// that the filling and the speck removal find reaching across bands are
// finished on one thread after.
#include "bands.h"
#include "wide_vectors.h"

#include <entrosplit/threshold.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace entrosplit {

using namespace detail;

namespace {

// The window of edge pixels a pixel is decided by: 21 x 21 pixels centred
// on it, cut at the page's edges, a little wider than the strokes of text
// at 300 dpi, and at least as many edge pixels as its side.
constexpr int64_t window_radius = 10;
constexpr int32_t window_side = 2 * window_radius + 1;
// The rows a band keeps of the window: those it covers and the one to
// take out.
constexpr int64_t ring_rows = window_side + 1;
// An edge's contrast is above 3 / 4 of Otsu's threshold of the page's
// contrasts, which splits the paper from the strongest edges and would
// lose fainter strokes beside them; its range over its 3 x 3 pixels is
// more than this many times the paper's typical range, the median over the
// page.
constexpr unsigned noise_factor = 3;
// A page whose typical 3 x 3 range is at least noisy_range and on which
// fewer than 1 pixel in few_edges is an edge is read smoothed where that
// finds smoothed_gain times the edges.
constexpr unsigned noisy_range = 16;
constexpr uint64_t few_edges = 64;
constexpr uint64_t smoothed_gain = 4;
// The region size of the pair that fills the insides of wide strokes.
constexpr int32_t fill_region_size = 3;

// What each pixel is found to be, one byte a pixel.
enum : uint8_t {
    near_bit = 1,      // enough edge pixels around it to be decided by them
    local_bit = 2,     // ink by the edges around it
    seen_bit = 4,      // in an area of the pair's black pixels already looked at
    filled_bit = 8,    // inside a wide stroke
    counted_bit = 16,  // in a patch of ink already measured
    current_bit = 32,  // in the patch of ink being measured
    waiting_bit = 64,  // in an area or patch that goes on in another band
    ink_bits = local_bit | filled_bit,
};

struct free_deleter {
    void operator()(void* block) const { std::free(block); }
};

template <typename T>
using block = std::unique_ptr<T[], free_deleter>;

template <typename T>
block<T> allocate(size_t count) {
    return block<T>(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
}

const uint8_t* row_of(const gray_pixels& page, int64_t i) {
    return page.pixels + i * page.stride;
}

uint8_t larger(uint8_t a, uint8_t b) {
    return a > b ? a : b;
}

uint8_t smaller(uint8_t a, uint8_t b) {
    return a < b ? a : b;
}

// One row's 3 x 3 neighbourhoods: their largest and smallest pixel, border
// pixels repeated, and the columns' of three rows on the way.
struct row_extremes {
    uint8_t* column_max;
    uint8_t* column_min;
    uint8_t* largest;
    uint8_t* smallest;
};

// The largest and smallest of each column of rows first ... last, border
// rows repeated.
WIDE_VECTORS void extremes_down(const gray_pixels& page, int64_t first, int64_t last,
                                uint8_t* __restrict column_max, uint8_t* __restrict column_min) {
    const int64_t width = page.width;
    const uint8_t* top = page.pixels + std::clamp<int64_t>(first, 0, page.height - 1) * page.stride;
    std::memcpy(column_max, top, static_cast<size_t>(width));
    std::memcpy(column_min, top, static_cast<size_t>(width));
    for (int64_t r = first + 1; r <= last; ++r) {
        const uint8_t* __restrict line =
            page.pixels + std::clamp<int64_t>(r, 0, page.height - 1) * page.stride;
        for (int64_t j = 0; j < width; ++j) {
            column_max[j] = larger(column_max[j], line[j]);
            column_min[j] = smaller(column_min[j], line[j]);
        }
    }
}

// The largest and smallest of each three columns, border columns repeated.
WIDE_VECTORS void extremes_across(const uint8_t* __restrict column_max, const uint8_t* __restrict column_min,
                                  int64_t width, uint8_t* __restrict largest, uint8_t* __restrict smallest) {
    const int64_t last = width - 1;
    largest[0] = larger(column_max[0], column_max[std::min<int64_t>(1, last)]);
    smallest[0] = smaller(column_min[0], column_min[std::min<int64_t>(1, last)]);
    for (int64_t j = 1; j < last; ++j) {
        largest[j] = larger(larger(column_max[j - 1], column_max[j]), column_max[j + 1]);
        smallest[j] = smaller(smaller(column_min[j - 1], column_min[j]), column_min[j + 1]);
    }
    if (last > 0) {
        largest[last] = larger(column_max[last - 1], column_max[last]);
        smallest[last] = smaller(column_min[last - 1], column_min[last]);
    }
}

// The extremes of the square neighbourhoods of row i, radius pixels each
// way: those of radius rows, then of radius columns three at a time (the
// extremes of three columns of three columns' extremes are those of five).
void find_extremes(const gray_pixels& page, int64_t i, int64_t radius, const row_extremes& row) {
    extremes_down(page, i - radius, i + radius, row.column_max, row.column_min);
    extremes_across(row.column_max, row.column_min, page.width, row.largest, row.smallest);
    for (int64_t pass = 1; pass < radius; ++pass) {
        extremes_across(row.largest, row.smallest, page.width, row.column_max, row.column_min);
        std::memcpy(row.largest, row.column_max, static_cast<size_t>(page.width));
        std::memcpy(row.smallest, row.column_min, static_cast<size_t>(page.width));
    }
}

// The local contrast of a neighbourhood, its range against its brightness,
// 255 (largest - smallest) / (largest + smallest + 1), 0 ... 254, for every
// pair of levels.
struct contrast_table {
    uint8_t of[256 * 256];
};

void fill_contrasts(contrast_table& table) {
    for (unsigned largest = 0; largest < 256; ++largest) {
        for (unsigned smallest = 0; smallest <= largest; ++smallest) {
            table.of[largest * 256 + smallest] =
                static_cast<uint8_t>(255 * (largest - smallest) / (largest + smallest + 1));
        }
    }
}

// The lower median of a histogram of total counts.
unsigned lower_median(const uint64_t* histogram, uint64_t total) {
    uint64_t below = 0;
    for (unsigned v = 0; v < 256; ++v) {
        below += histogram[v];
        if (2 * below >= total) {
            return v;
        }
    }
    return 255;
}

// Otsu's threshold of a histogram: the level that maximises the variance
// between the levels at or below it and those above; the first such level.
unsigned otsu_threshold(const uint64_t* histogram) {
    uint64_t total = 0;
    uint64_t weighted_total = 0;
    for (unsigned v = 0; v < 256; ++v) {
        total += histogram[v];
        weighted_total += v * histogram[v];
    }
    // Counts below 2^53 convert exactly; the rest is rounded alike on every
    // machine.
    const double mean = static_cast<double>(weighted_total) / static_cast<double>(total);
    unsigned best_level = 0;
    double best = -1;
    uint64_t lower = 0;
    uint64_t weighted_lower = 0;
    for (unsigned v = 0; v < 256; ++v) {
        lower += histogram[v];
        weighted_lower += v * histogram[v];
        const uint64_t upper = total - lower;
        if (lower == 0 || upper == 0) {
            continue;
        }
        // The between-class variance times the total squared.
        const double difference = mean * static_cast<double>(lower) - static_cast<double>(weighted_lower);
        const double between =
            difference * difference / (static_cast<double>(lower) * static_cast<double>(upper));
        if (between > best) {
            best = between;
            best_level = v;
        }
    }
    return best_level;
}

// A growing list of pixels, as offsets into the page.
struct pixel_list {
    block<int64_t> at;
    size_t capacity = 0;
    size_t size = 0;
};

// False when memory runs out.
bool reserve_pixels(pixel_list& list, size_t capacity) {
    if (capacity <= list.capacity) {
        return true;
    }
    auto* grown = static_cast<int64_t*>(std::realloc(list.at.get(), capacity * sizeof(int64_t)));
    if (!grown) {
        return false;
    }
    static_cast<void>(list.at.release());
    list.at.reset(grown);
    list.capacity = capacity;
    return true;
}

bool push_pixel(pixel_list& list, int64_t at) {
    if (list.size == list.capacity && !reserve_pixels(list, 2 * list.capacity + 4096)) {
        return false;
    }
    list.at[list.size++] = at;
    return true;
}

// A band's share of the page's histograms and of its edges.
struct band_census {
    uint64_t ranges[256];
    uint64_t contrasts[256];
    uint64_t grays[256];
    uint64_t edge_count;
    uint64_t edge_gray_sum;
    // The pixels decided by edges, and those of them found ink.
    uint64_t near_count;
    uint64_t local_count;
    // The ink found, and those of its pixels beside paper.
    uint64_t ink_count;
    uint64_t boundary_count;
    // Memory ran out.
    bool failed;
};

// A band's scratch for the window of edges: per column, the count of the
// window rows' edge pixels and the sums of their neighbourhoods' largest
// and smallest levels; the window's rows (edges, largest, smallest) in a
// ring; one row's column extremes.
struct band_scratch {
    block<int32_t> sums;
    block<uint8_t> rows;
    pixel_list pixels;
    pixel_list stack;
};

struct auto_run {
    gray_pixels page;
    uint8_t* flags = nullptr;
    size_t band_total = 0;
    band_crew crew;
    contrast_table contrasts;
    block<band_census> census;
    std::unique_ptr<band_scratch[]> scratch;
    // The reach of the neighbourhoods whose extremes find the edges: 1, 3 x 3
    // pixels, and more on a page whose strokes are wider, a scan at a finer
    // resolution, whose edges are blurred over more pixels.
    int64_t extremes_radius = 1;
    // The edges' thresholds, from the census.
    struct edge_thresholds {
        unsigned contrast_threshold = 0;
        unsigned noise_range = 0;
        unsigned least_range = 0;
    } thresholds;
    // The pair's black pixels as packed rows (a set bit white), where they
    // fill wide strokes; null where the pair fills nothing.
    block<uint8_t> pair_bits;
    int64_t pair_row_bytes = 0;
    unsigned median_gray = 0;
    // The negative being made from the page.
    uint8_t* negative = nullptr;
    // The page smoothed, being made.
    uint8_t* smoothed = nullptr;
    // Write the ink white and the paper black: a negative kept as it was.
    bool negative_output = false;
    bilevel_pixels output;
    // The most pixels of a speck.
    uint64_t largest_speck = 0;
};

band band_k(const auto_run& run, size_t k) {
    return band_of(run.page.height, run.band_total, k);
}

// Pixels counted in turn into this many histograms of each kind: a run of
// paper counts the same bins over and over, and each count would wait for
// the one before.
constexpr size_t census_lanes = 4;

void census_band(void* context, size_t k) {
    auto& run = *static_cast<auto_run*>(context);
    const auto width = static_cast<size_t>(run.page.width);
    uint8_t* rows = run.scratch[k].rows.get();
    const row_extremes row = {rows, rows + width, rows + 2 * width, rows + 3 * width};
    const band rows_of_band = band_k(run, k);
    uint64_t ranges[census_lanes][256] = {};
    uint64_t contrasts[census_lanes][256] = {};
    uint64_t grays[census_lanes][256] = {};
    for (int64_t i = rows_of_band.first_row; i < rows_of_band.end_row; ++i) {
        find_extremes(run.page, i, run.extremes_radius, row);
        const uint8_t* line = row_of(run.page, i);
        for (size_t j = 0; j < width; ++j) {
            ++ranges[j % census_lanes][row.largest[j] - row.smallest[j]];
            ++contrasts[j % census_lanes][run.contrasts.of[row.largest[j] * 256 + row.smallest[j]]];
            ++grays[j % census_lanes][line[j]];
        }
    }
    band_census& census = run.census[k];
    for (unsigned v = 0; v < 256; ++v) {
        census.ranges[v] = 0;
        census.contrasts[v] = 0;
        census.grays[v] = 0;
        for (size_t lane = 0; lane < census_lanes; ++lane) {
            census.ranges[v] += ranges[lane][v];
            census.contrasts[v] += contrasts[lane][v];
            census.grays[v] += grays[lane][v];
        }
    }
}

// The page's histograms, and from them the edges' thresholds.
void take_census(auto_run& run) {
    for_each_band(run.crew, run.band_total, census_band, &run);
    uint64_t ranges[256] = {};
    uint64_t contrasts[256] = {};
    uint64_t grays[256] = {};
    for (size_t k = 0; k < run.band_total; ++k) {
        for (unsigned v = 0; v < 256; ++v) {
            ranges[v] += run.census[k].ranges[v];
            contrasts[v] += run.census[k].contrasts[v];
            grays[v] += run.census[k].grays[v];
        }
    }
    const auto pixels = static_cast<uint64_t>(run.page.width) * static_cast<uint64_t>(run.page.height);
    run.thresholds.contrast_threshold = otsu_threshold(contrasts);
    run.thresholds.noise_range = lower_median(ranges, pixels);
    run.thresholds.least_range = noise_factor * std::max(run.thresholds.noise_range, 1u);
    run.median_gray = lower_median(grays, pixels);
}

// Row r of the window in the ring: its edges and their neighbourhoods'
// largest and smallest levels, the edges also marked in flags where r is
// the band's own and counted.
struct ring_row {
    uint8_t* edges;
    uint8_t* largest;
    uint8_t* smallest;
};

ring_row ring_row_of(uint8_t* ring, size_t width, int64_t r) {
    uint8_t* start = ring + static_cast<size_t>(r % ring_rows) * 3 * width;
    return {start, start + width, start + 2 * width};
}

// The edges among one row's neighbourhoods: contrast above 3 / 4 of
// threshold and range above least_range. The contrast, the floor of 255
// (largest - smallest) / (largest + smallest + 1), is above 3 threshold / 4
// exactly where it is at least floor(3 threshold / 4) + 1, and the floor
// of a quotient is at least an integer exactly where the dividend is at
// least that many divisors: the table's test in integers that vectors take.
WIDE_VECTORS void mark_edges(const uint8_t* __restrict largest, const uint8_t* __restrict smallest,
                             int64_t width, unsigned threshold, unsigned least_range,
                             uint8_t* __restrict edges) {
    const auto least_contrast = static_cast<int32_t>(3 * threshold / 4 + 1);
    const auto least = static_cast<int32_t>(least_range);
    for (int64_t j = 0; j < width; ++j) {
        const int32_t range = int32_t{largest[j]} - int32_t{smallest[j]};
        const int32_t brightness = int32_t{largest[j]} + int32_t{smallest[j]} + 1;
        edges[j] = static_cast<uint8_t>((255 * range >= least_contrast * brightness) & (range > least));
    }
}

WIDE_VECTORS uint64_t count_ones(const uint8_t* __restrict bytes, int64_t width) {
    uint64_t ones = 0;
    for (int64_t j = 0; j < width; ++j) {
        ones += bytes[j];
    }
    return ones;
}

// The sum of the levels of a row's edge pixels.
WIDE_VECTORS uint64_t edge_grays(const uint8_t* __restrict edges, const uint8_t* __restrict line,
                                 int64_t width) {
    uint64_t sum = 0;
    for (int64_t j = 0; j < width; ++j) {
        sum += uint64_t{edges[j]} * line[j];
    }
    return sum;
}

void find_edges(auto_run& run, size_t k, int64_t r, const band& own, const ring_row& into,
                const row_extremes& row) {
    // The extremes straight into the ring's row.
    find_extremes(run.page, r, run.extremes_radius,
                  {row.column_max, row.column_min, into.largest, into.smallest});
    mark_edges(into.largest, into.smallest, run.page.width, run.thresholds.contrast_threshold,
               run.thresholds.least_range, into.edges);
    if (r >= own.first_row && r < own.end_row) {
        band_census& census = run.census[k];
        census.edge_count += count_ones(into.edges, run.page.width);
        census.edge_gray_sum += edge_grays(into.edges, row_of(run.page, r), run.page.width);
    }
}

void count_edges_band(void* context, size_t k) {
    auto& run = *static_cast<auto_run*>(context);
    const auto columns = static_cast<size_t>(run.page.width);
    uint8_t* rows = run.scratch[k].rows.get();
    const row_extremes row = {rows, rows + columns, rows + 2 * columns, rows + 3 * columns};
    const ring_row into = ring_row_of(rows + 4 * columns, columns, 0);
    run.census[k].edge_count = 0;
    const band own = band_k(run, k);
    for (int64_t r = own.first_row; r < own.end_row; ++r) {
        find_edges(run, k, r, own, into, row);
    }
}

// The page's edge pixels, counted alone.
uint64_t count_edges(auto_run& run) {
    for_each_band(run.crew, run.band_total, count_edges_band, &run);
    uint64_t edges = 0;
    for (size_t k = 0; k < run.band_total; ++k) {
        edges += run.census[k].edge_count;
    }
    return edges;
}

WIDE_VECTORS void add_to_columns(const ring_row& row, int32_t sign, size_t width, int32_t* __restrict count,
                                 int32_t* __restrict paper, int32_t* __restrict ink) {
    const uint8_t* __restrict edges = row.edges;
    const uint8_t* __restrict largest = row.largest;
    const uint8_t* __restrict smallest = row.smallest;
    for (size_t j = 0; j < width; ++j) {
        const int32_t weight = sign * edges[j];
        count[j] += weight;
        paper[j] += weight * largest[j];
        ink[j] += weight * smallest[j];
    }
}

// Marks row i from the window's column sums of edge pixels and their
// neighbourhoods' largest and smallest levels, and counts what it marks.
void mark_row(auto_run& run, size_t k, int64_t i, const int32_t* count_of, const int32_t* paper_of,
              const int32_t* ink_of) {
    const int64_t width = run.page.width;
    const uint8_t* line = row_of(run.page, i);
    uint8_t* marks = run.flags + i * width;
    int32_t count = 0;
    int32_t paper = 0;
    int32_t ink = 0;
    for (int64_t c = 0; c < std::min(window_radius, width); ++c) {
        count += count_of[c];
        paper += paper_of[c];
        ink += ink_of[c];
    }
    for (int64_t j = 0; j < width; ++j) {
        if (j + window_radius < width) {
            count += count_of[j + window_radius];
            paper += paper_of[j + window_radius];
            ink += ink_of[j + window_radius];
        }
        if (j - window_radius - 1 >= 0) {
            count -= count_of[j - window_radius - 1];
            paper -= paper_of[j - window_radius - 1];
            ink -= ink_of[j - window_radius - 1];
        }
        // v <= (3 ink + 7 paper) / (10 count).
        marks[j] = count < window_side                           ? 0
                   : 10 * count * line[j] <= 3 * ink + 7 * paper ? near_bit | local_bit
                                                                 : near_bit;
    }
    uint64_t near = 0;
    uint64_t local = 0;
    for (int64_t j = 0; j < width; ++j) {
        near += marks[j] & near_bit;
        local += (marks[j] & local_bit) >> 1;
    }
    run.census[k].near_count += near;
    run.census[k].local_count += local;
}

// Marks the band's edges, the pixels with enough edge pixels in their
// window, and among them those no lighter than 0.3 ink + 0.7 paper, ink
// and paper the means of the edge pixels' 3 x 3 smallest and largest
// levels: a level between the ink and the paper on either side of the
// strokes' edges, whichever side of an edge its pixels lie, a little
// towards the paper, where the blur of a stroke's edge is still ink. The
// sums are exact integers and so is the test.
void local_band(void* context, size_t k) {
    auto& run = *static_cast<auto_run*>(context);
    const int64_t height = run.page.height;
    const int64_t width = run.page.width;
    const auto columns = static_cast<size_t>(width);
    int32_t* count_of = run.scratch[k].sums.get();
    int32_t* paper_of = count_of + columns;
    int32_t* ink_of = paper_of + columns;
    std::fill(count_of, count_of + 3 * columns, 0);
    uint8_t* rows = run.scratch[k].rows.get();
    const row_extremes row = {rows, rows + columns, rows + 2 * columns, rows + 3 * columns};
    uint8_t* ring = rows + 4 * columns;
    run.census[k].edge_count = 0;
    run.census[k].edge_gray_sum = 0;
    run.census[k].near_count = 0;
    run.census[k].local_count = 0;
    const band own = band_k(run, k);
    const auto add_row = [&](int64_t r) {
        const ring_row into = ring_row_of(ring, columns, r);
        find_edges(run, k, r, own, into, row);
        add_to_columns(into, 1, columns, count_of, paper_of, ink_of);
    };
    for (int64_t r = std::max<int64_t>(own.first_row - window_radius, 0);
         r < std::min(own.first_row + window_radius, height); ++r) {
        add_row(r);
    }
    for (int64_t i = own.first_row; i < own.end_row; ++i) {
        if (i + window_radius < height) {
            add_row(i + window_radius);
        }
        if (i - window_radius - 1 >= std::max<int64_t>(own.first_row - window_radius, 0)) {
            add_to_columns(ring_row_of(ring, columns, i - window_radius - 1), -1, columns, count_of, paper_of,
                           ink_of);
        }
        mark_row(run, k, i, count_of, paper_of, ink_of);
    }
}

// What mark_local_ink counts over the page.
struct local_counts {
    uint64_t edges = 0;
    uint64_t edge_gray_sum = 0;
    uint64_t near = 0;   // pixels decided by edges
    uint64_t local = 0;  // those of them found ink
};

// The edges and the ink they find.
local_counts mark_local_ink(auto_run& run) {
    for_each_band(run.crew, run.band_total, local_band, &run);
    local_counts counts;
    for (size_t k = 0; k < run.band_total; ++k) {
        counts.edges += run.census[k].edge_count;
        counts.edge_gray_sum += run.census[k].edge_gray_sum;
        counts.near += run.census[k].near_count;
        counts.local += run.census[k].local_count;
    }
    return counts;
}

// The set bits of packed rows, the spare bits being 0.
WIDE_VECTORS uint64_t white_pixels(const uint8_t* bits, size_t bytes) {
    uint64_t white = 0;
    for (size_t c = 0; c < bytes; ++c) {
        white += static_cast<uint64_t>(std::popcount(bits[c]));
    }
    return white;
}

// The pixels the entropy pair of the evened-out page makes black, into
// run.pair_bits, the page evened out into evened, a byte a pixel; false
// when memory runs out. A page is mostly paper: a pair that makes most of
// it black has split the paper's own noise, not ink from paper, and fills
// nothing.
bool find_pair_black(auto_run& run, int32_t tile_size, int threads, uint8_t* evened, threshold_pair& pair) {
    run.pair_bits.reset();
    const int64_t width = run.page.width;
    const auto pixels = static_cast<size_t>(width) * static_cast<size_t>(run.page.height);
    const auto stride = static_cast<ptrdiff_t>(width);
    if (normalize_background(run.page, tile_size, threads, evened, stride) != status::ok) {
        return false;
    }
    run.pair_row_bytes = (width + 7) / 8;
    const size_t bytes = static_cast<size_t>(run.pair_row_bytes) * static_cast<size_t>(run.page.height);
    // Every byte is written by the engine.
    block<uint8_t> bits(static_cast<uint8_t*>(std::malloc(bytes)));
    if (!bits || threshold_entropy_2d(
                     {evened, stride, width, run.page.height}, fill_region_size, threads,
                     {bits.get(), static_cast<ptrdiff_t>(run.pair_row_bytes), bilevel_layout::packed_bits},
                     &pair) != status::ok) {
        return false;
    }
    if (2 * white_pixels(bits.get(), bytes) >= pixels) {
        run.pair_bits = std::move(bits);
    }
    return true;
}

// The rows a search keeps to, top ... bottom - 1: a band's, whose areas
// and patches that reach its first or last row may go on in the band
// beside it, or the whole page's.
struct search_rows {
    int64_t top;
    int64_t bottom;
    int64_t height;
    // Whether row i is one whose neighbours the search leaves out.
    bool at_edge(int64_t i) const { return (i == top && top > 0) || (i == bottom - 1 && bottom < height); }
};

// What a search of one area of the pair's black pixels found.
struct area_found {
    bool touches_ink = false;
    bool at_edge = false;
    bool ok = true;
};

// The area of seed within rows, found a run of pixels along a row at a
// time, each marked seen as it is found and listed in runs (its start, an
// offset into the page, then its length), pixels still to look from on
// the stack: the pixels not near an edge, nor marked with any of blocked,
// that the pair makes black. It touches ink where a neighbour of one of
// its pixels within the rows is ink at an edge, or filled: an area that
// goes on in another band and was found there to touch ink.
area_found find_area(const auto_run& run, int64_t seed, const search_rows& rows, uint8_t blocked,
                     pixel_list& runs, pixel_list& stack) {
    const int64_t width = run.page.width;
    uint8_t* flags = run.flags;
    const uint8_t* bits = run.pair_bits.get();
    const int64_t row_bytes = run.pair_row_bytes;
    const auto is_inside = [&](int64_t i, int64_t j) {
        return !(flags[i * width + j] & blocked) && !(bits[i * row_bytes + j / 8] & (0x80 >> (j % 8)));
    };
    area_found found;
    runs.size = 0;
    stack.size = 0;
    found.ok = push_pixel(stack, seed);
    while (stack.size > 0 && found.ok) {
        const int64_t at = stack.at[--stack.size];
        const int64_t i = at / width;
        int64_t first = at % width;
        if (!is_inside(i, first)) {
            continue;
        }
        int64_t last = first;
        while (first > 0 && is_inside(i, first - 1)) {
            --first;
        }
        while (last + 1 < width && is_inside(i, last + 1)) {
            ++last;
        }
        for (int64_t c = first; c <= last; ++c) {
            flags[i * width + c] |= seen_bit;
        }
        found.ok = push_pixel(runs, i * width + first) && push_pixel(runs, last - first + 1);
        found.at_edge = found.at_edge || rows.at_edge(i);
        // The rows beside it: ink touched, and where each run of the area
        // there starts.
        const int64_t from = std::max<int64_t>(first - 1, 0);
        const int64_t to = std::min(last + 1, width - 1);
        for (int64_t r = std::max(i - 1, rows.top); r <= std::min(i + 1, rows.bottom - 1); ++r) {
            for (int64_t c = from; c <= to; ++c) {
                found.touches_ink = found.touches_ink || (flags[r * width + c] & (local_bit | filled_bit));
                if (r != i && is_inside(r, c) && (c == from || !is_inside(r, c - 1))) {
                    found.ok = found.ok && push_pixel(stack, r * width + c);
                }
            }
        }
    }
    return found;
}

// Each pixel of the runs of an area keeps the flags of keep and takes
// mark.
void mark_area(uint8_t* flags, const pixel_list& runs, uint8_t keep, uint8_t mark) {
    for (size_t p = 0; p < runs.size; p += 2) {
        uint8_t* start = flags + runs.at[p];
        for (int64_t c = 0; c < runs.at[p + 1]; ++c) {
            start[c] = static_cast<uint8_t>((start[c] & keep) | mark);
        }
    }
}

// Each pixel of the band's rows that may start an area, to visit(i, j):
// eight white pixels of the pair passed over at once, most of a page
// being paper.
template <typename Visit>
void for_each_pair_black(const auto_run& run, int64_t first_row, int64_t end_row, Visit visit) {
    const uint8_t* bits = run.pair_bits.get();
    for (int64_t i = first_row; i < end_row; ++i) {
        const uint8_t* line = bits + i * run.pair_row_bytes;
        for (int64_t j = 0; j < run.page.width; ++j) {
            if (j % 8 == 0 && line[j / 8] == 0xFF) {
                j += 7;
            } else if (!(line[j / 8] & (0x80 >> (j % 8)))) {
                visit(i, j);
            }
        }
    }
}

// The band's areas: filled where they touch ink; left unseen and marked
// waiting where they do not and reach another band, whose part of them
// may.
void fill_band(void* context, size_t k) {
    auto& run = *static_cast<auto_run*>(context);
    const band own = band_k(run, k);
    const search_rows rows{own.first_row, own.end_row, run.page.height};
    pixel_list& runs = run.scratch[k].pixels;
    uint8_t* flags = run.flags;
    bool ok = true;
    for_each_pair_black(run, own.first_row, own.end_row, [&](int64_t i, int64_t j) {
        const int64_t seed = i * run.page.width + j;
        if (!ok || (flags[seed] & (near_bit | seen_bit | waiting_bit))) {
            return;
        }
        const area_found found =
            find_area(run, seed, rows, near_bit | seen_bit | waiting_bit, runs, run.scratch[k].stack);
        ok = found.ok;
        const uint8_t mark = found.touches_ink ? filled_bit : found.at_edge ? waiting_bit : 0;
        const uint8_t keep = found.touches_ink || !found.at_edge ? 0xFF : static_cast<uint8_t>(~seen_bit);
        mark_area(flags, runs, keep, mark);
    });
    run.census[k].failed = !ok;
}

// Calls visit(at) for each pixel at (i * width + j) on the rows either side
// of every edge between bands, in order, while it returns true; what an
// area or patch that reaches across bands is found whole from. False when
// a visit returns false.
template <typename pixel_visit>
bool each_band_edge_pixel(const auto_run& run, pixel_visit&& visit) {
    const int64_t width = run.page.width;
    for (size_t k = 0; k + 1 < run.band_total; ++k) {
        const int64_t edge = band_k(run, k).end_row;
        for (int64_t at = (edge - 1) * width; at < (edge + 1) * width; ++at) {
            if (!visit(at)) {
                return false;
            }
        }
    }
    return true;
}

// The areas left waiting, each found whole from a pixel on the first or
// last row of a band, across the bands.
bool fill_waiting_areas(const auto_run& run) {
    const search_rows page_rows{0, run.page.height, run.page.height};
    pixel_list& runs = run.scratch[0].pixels;
    uint8_t* flags = run.flags;
    return each_band_edge_pixel(run, [&](int64_t at) {
        if ((flags[at] & (waiting_bit | seen_bit)) != waiting_bit) {
            return true;
        }
        const area_found found =
            find_area(run, at, page_rows, near_bit | seen_bit, runs, run.scratch[0].stack);
        if (found.ok) {
            mark_area(flags, runs, static_cast<uint8_t>(~waiting_bit), found.touches_ink ? filled_bit : 0);
        }
        return found.ok;
    });
}

// Fills the insides of wide strokes: each area of pixels, neighbours in 8
// directions, that the pair makes black and that lie too far from edges to
// be decided by them, where it touches ink found at an edge. Each band
// fills its own areas, and those that reach across bands are found whole
// after. False when memory runs out.
bool fill_wide_strokes(auto_run& run) {
    if (!run.pair_bits) {
        return true;
    }
    for_each_band(run.crew, run.band_total, fill_band, &run);
    for (size_t k = 0; k < run.band_total; ++k) {
        if (run.census[k].failed) {
            return false;
        }
    }
    return fill_waiting_areas(run);
}

inline unsigned ink_of(uint8_t mark) {
    return (mark & ink_bits) != 0 ? 1u : 0u;
}

// Pixel j of row: whether it is ink, and ink beside paper, above, below, to
// the left (column left) or to the right (column right).
inline void measure_pixel(const uint8_t* above, const uint8_t* row, const uint8_t* below, int64_t j,
                          int64_t left, int64_t right, uint64_t& ink, uint64_t& boundary) {
    const unsigned own = ink_of(row[j]);
    ink += own;
    boundary += own & (1u - (ink_of(above[j]) & ink_of(below[j]) & ink_of(row[left]) & ink_of(row[right])));
}

// One row's ink and its pixels beside paper, the rows above and below
// given; past the page's edges is ink, as a row or column that repeats
// the pixel's own, ink where it counts, stands for.
WIDE_VECTORS void measure_row(const uint8_t* __restrict above, const uint8_t* __restrict row,
                              const uint8_t* __restrict below, int64_t width, uint64_t& ink,
                              uint64_t& boundary) {
    uint64_t row_ink = 0;
    uint64_t row_boundary = 0;
    measure_pixel(above, row, below, 0, 0, std::min<int64_t>(1, width - 1), row_ink, row_boundary);
    for (int64_t j = 1; j + 1 < width; ++j) {
        measure_pixel(above, row, below, j, j - 1, j + 1, row_ink, row_boundary);
    }
    if (width > 1) {
        measure_pixel(above, row, below, width - 1, width - 2, width - 1, row_ink, row_boundary);
    }
    ink += row_ink;
    boundary += row_boundary;
}

void measure_band(void* context, size_t k) {
    auto& run = *static_cast<auto_run*>(context);
    const int64_t width = run.page.width;
    const int64_t height = run.page.height;
    const band own = band_k(run, k);
    // Past the page's edges is ink, so that a stroke cut by them is not
    // taken for a thin one.
    uint64_t ink = 0;
    uint64_t boundary = 0;
    for (int64_t i = own.first_row; i < own.end_row; ++i) {
        const uint8_t* row = run.flags + i * width;
        measure_row(i > 0 ? row - width : row, row, i + 1 < height ? row + width : row, width, ink, boundary);
    }
    run.census[k].ink_count = ink;
    run.census[k].boundary_count = boundary;
}

// The strokes' width: twice their ink over the pixels beside paper; 0
// where there is none.
double stroke_width(auto_run& run) {
    for_each_band(run.crew, run.band_total, measure_band, &run);
    uint64_t ink = 0;
    uint64_t boundary = 0;
    for (size_t k = 0; k < run.band_total; ++k) {
        ink += run.census[k].ink_count;
        boundary += run.census[k].boundary_count;
    }
    return boundary == 0 ? 0 : 2 * static_cast<double>(ink) / static_cast<double>(boundary);
}

// The neighbourhood's reach for strokes of this width: one pixel up to 7,
// one more for every 7 more, up to 4 (9 x 9 pixels, strokes of 28 pixels
// or more: text at 1200 dpi); wider still is a page of dark areas rather
// than strokes.
int64_t extremes_radius_for(double width) {
    constexpr double width_per_pixel = 7;
    constexpr double widest_reach = 4;
    return static_cast<int64_t>(std::min(1 + width / width_per_pixel, widest_reach));
}

// The most pixels of a speck: half the square of the strokes' width. A
// patch of ink that small cannot be a stroke, while the dot of an i or a
// full stop, the width square or more, is kept.
uint64_t largest_speck(double width) {
    return static_cast<uint64_t>(width * width / 2);
}

// What measuring one patch of ink found.
struct patch_found {
    bool large = false;
    bool at_edge = false;
};

// The patch of ink of seed within rows, its pixels marked counted and
// current and listed in patch, measured until it proves larger than
// largest pixels or meets ink counted before and kept, which belongs to a
// larger patch. The list has room for largest + 1 pixels.
patch_found measure_patch(const auto_run& run, int64_t seed, const search_rows& rows, uint64_t largest,
                          pixel_list& patch) {
    const int64_t width = run.page.width;
    uint8_t* flags = run.flags;
    patch_found found;
    patch.size = 0;
    size_t next = 0;
    flags[seed] |= counted_bit | current_bit;
    patch.at[patch.size++] = seed;
    while (next < patch.size && !found.large) {
        const int64_t at = patch.at[next++];
        const int64_t i = at / width;
        const int64_t j = at % width;
        found.at_edge = found.at_edge || rows.at_edge(i);
        for (int64_t r = std::max(i - 1, rows.top); r <= std::min(i + 1, rows.bottom - 1) && !found.large;
             ++r) {
            for (int64_t c = std::max<int64_t>(j - 1, 0); c <= std::min(j + 1, width - 1); ++c) {
                uint8_t& mark = flags[r * width + c];
                if (!(mark & ink_bits) || (mark & current_bit)) {
                    continue;
                }
                if ((mark & counted_bit) || patch.size > largest) {
                    found.large = true;
                    break;
                }
                mark |= counted_bit | current_bit;
                patch.at[patch.size++] = r * width + c;
            }
        }
    }
    found.large = found.large || patch.size > largest;
    return found;
}

// Whether any of eight flags starting at marks is ink.
bool any_ink(const uint8_t* marks) {
    uint64_t eight = 0;
    std::memcpy(&eight, marks, sizeof eight);
    return eight & (0x0101010101010101u * ink_bits);
}

// Whether ink counted and kept lies beside the pixel at i, j, on its left
// or on the row above it from row top on: its patch is then a larger one,
// which measuring it would find at its first step.
bool beside_kept_ink(const uint8_t* flags, int64_t width, int64_t i, int64_t j, int64_t top) {
    const auto kept = [&](int64_t at) { return (flags[at] & counted_bit) && (flags[at] & ink_bits); };
    if (j > 0 && kept(i * width + j - 1)) {
        return true;
    }
    if (i == top) {
        return false;
    }
    for (int64_t c = std::max<int64_t>(j - 1, 0); c <= std::min(j + 1, width - 1); ++c) {
        if (kept((i - 1) * width + c)) {
            return true;
        }
    }
    return false;
}

// The band's patches of ink: kept where larger than the largest speck,
// taken out where not and within the band, left uncounted and marked
// waiting where they reach another band, whose part of them may make them
// larger.
void speck_band(void* context, size_t k) {
    auto& run = *static_cast<auto_run*>(context);
    const band own = band_k(run, k);
    const int64_t width = run.page.width;
    const search_rows rows{own.first_row, own.end_row, run.page.height};
    pixel_list& patch = run.scratch[k].pixels;
    uint8_t* flags = run.flags;
    for (int64_t i = own.first_row; i < own.end_row; ++i) {
        for (int64_t j = 0; j < width; ++j) {
            const int64_t seed = i * width + j;
            if (j + 8 <= width && !any_ink(flags + seed)) {
                j += 7;
                continue;
            }
            if (!(flags[seed] & ink_bits) || (flags[seed] & (counted_bit | waiting_bit))) {
                continue;
            }
            if (beside_kept_ink(flags, width, i, j, own.first_row)) {
                flags[seed] |= counted_bit;
                continue;
            }
            const patch_found found = measure_patch(run, seed, rows, run.largest_speck, patch);
            const uint8_t clear = found.large     ? current_bit
                                  : found.at_edge ? counted_bit | current_bit
                                                  : current_bit | ink_bits;
            const uint8_t mark = !found.large && found.at_edge ? waiting_bit : 0;
            for (size_t p = 0; p < patch.size; ++p) {
                flags[patch.at[p]] = static_cast<uint8_t>((flags[patch.at[p]] & ~clear) | mark);
            }
        }
    }
}

// The patches left waiting, each measured from a pixel on the first or
// last row of a band, across the bands.
void remove_waiting_specks(const auto_run& run) {
    const search_rows page_rows{0, run.page.height, run.page.height};
    pixel_list& patch = run.scratch[0].pixels;
    uint8_t* flags = run.flags;
    each_band_edge_pixel(run, [&](int64_t at) {
        if ((flags[at] & (waiting_bit | counted_bit)) != waiting_bit) {
            return true;
        }
        const bool large = measure_patch(run, at, page_rows, run.largest_speck, patch).large;
        const uint8_t clear = large ? current_bit | waiting_bit : current_bit | waiting_bit | ink_bits;
        for (size_t p = 0; p < patch.size; ++p) {
            flags[patch.at[p]] = static_cast<uint8_t>(flags[patch.at[p]] & ~clear);
        }
        return true;
    });
}

// Takes out every patch of ink, neighbours in 8 directions, of at most
// largest pixels. Each band measures its own patches, and those that
// reach across bands are measured whole after. False when memory runs
// out.
bool remove_specks(auto_run& run, uint64_t largest) {
    if (largest == 0) {
        return true;
    }
    run.largest_speck = largest;
    // Room for largest + 1 pixels, or all those a band's search can reach;
    // the first band's list serves the search across bands too.
    const auto page_pixels = static_cast<uint64_t>(run.page.width) * static_cast<uint64_t>(run.page.height);
    for (size_t k = 0; k < run.band_total; ++k) {
        const band own = band_k(run, k);
        const uint64_t reach =
            k == 0 ? page_pixels : static_cast<uint64_t>((own.end_row - own.first_row) * run.page.width);
        if (!reserve_pixels(run.scratch[k].pixels, static_cast<size_t>(std::min(largest + 1, reach)))) {
            return false;
        }
    }
    for_each_band(run.crew, run.band_total, speck_band, &run);
    remove_waiting_specks(run);
    return true;
}

// The bits of eight flags, the first the highest: set where the pixel's
// being ink is ink_set.
inline unsigned eight_bits(const uint8_t* marks, int count, unsigned ink_set) {
    unsigned byte = 0;
    for (int bit = 0; bit < count; ++bit) {
        byte = (byte << 1) | (unsigned{(marks[bit] & ink_bits) != 0} ^ ink_set ^ 1u);
    }
    return byte << (8 - count);
}

// One row of flags as packed bits, a set bit where the pixel's being ink is
// ink_set, the spare bits 0.
WIDE_VECTORS void pack_row(const uint8_t* __restrict marks, int64_t width, bool ink_set,
                           uint8_t* __restrict line) {
    for (int64_t b = 0; b < width / 8; ++b) {
        line[b] = static_cast<uint8_t>(eight_bits(marks + 8 * b, 8, ink_set));
    }
    if (width % 8 != 0) {
        line[width / 8] =
            static_cast<uint8_t>(eight_bits(marks + width / 8 * 8, static_cast<int>(width % 8), ink_set));
    }
}

void write_band(void* context, size_t k) {
    const auto& run = *static_cast<const auto_run*>(context);
    const int64_t width = run.page.width;
    const band own = band_k(run, k);
    const uint8_t black = run.negative_output ? 255 : 0;
    for (int64_t i = own.first_row; i < own.end_row; ++i) {
        const uint8_t* marks = run.flags + i * width;
        uint8_t* line = run.output.pixels + i * run.output.stride;
        if (run.output.layout == bilevel_layout::bytes) {
            for (int64_t j = 0; j < width; ++j) {
                line[j] = marks[j] & ink_bits ? black : static_cast<uint8_t>(255 - black);
            }
            continue;
        }
        pack_row(marks, width, run.negative_output, line);
    }
}

// The band's rows of the page, negated, into run.negative, which may be
// the page itself.
void negate_band(void* context, size_t k) {
    const auto& run = *static_cast<const auto_run*>(context);
    const band own = band_k(run, k);
    for (int64_t i = own.first_row; i < own.end_row; ++i) {
        const uint8_t* line = row_of(run.page, i);
        uint8_t* negative = run.negative + i * run.page.width;
        for (int64_t j = 0; j < run.page.width; ++j) {
            negative[j] = static_cast<uint8_t>(255 - line[j]);
        }
    }
}

// The page's 3 x 3 means, rounded, border pixels repeated, into
// run.smoothed.
void smooth_band(void* context, size_t k) {
    const auto& run = *static_cast<const auto_run*>(context);
    const band own = band_k(run, k);
    const int64_t width = run.page.width;
    for (int64_t i = own.first_row; i < own.end_row; ++i) {
        const uint8_t* rows[3] = {row_of(run.page, std::max<int64_t>(i - 1, 0)), row_of(run.page, i),
                                  row_of(run.page, std::min(i + 1, run.page.height - 1))};
        uint8_t* smoothed = run.smoothed + i * width;
        for (int64_t j = 0; j < width; ++j) {
            const int64_t left = std::max<int64_t>(j - 1, 0);
            const int64_t right = std::min(j + 1, width - 1);
            unsigned sum = 0;
            for (const uint8_t* row : rows) {
                sum += unsigned{row[left]} + row[j] + row[right];
            }
            smoothed[j] = static_cast<uint8_t>((sum + 4) / 9);
        }
    }
}

// Scratch for every band; false when memory runs out.
bool allocate_bands(auto_run& run, int threads) {
    run.band_total = band_count(run.page.height, threads);
    const auto columns = static_cast<size_t>(run.page.width);
    run.census = allocate<band_census>(run.band_total);
    run.scratch.reset(new (std::nothrow) band_scratch[run.band_total]);
    if (!run.census || !run.scratch) {
        return false;
    }
    for (size_t k = 0; k < run.band_total; ++k) {
        run.scratch[k].sums = allocate<int32_t>(3 * columns);
        run.scratch[k].rows = allocate<uint8_t>((4 + 3 * ring_rows) * columns);
        if (!run.scratch[k].sums || !run.scratch[k].rows) {
            return false;
        }
    }
    return true;
}

// One page's readings: the run, the buffer that holds the evened page and
// then the flags, the one copy of the page read instead of it (smoothed,
// or negated, in place where it was smoothed first), and what was found.
struct auto_reading {
    auto_run& run;
    int32_t tile_size;
    int threads;
    size_t pixels;
    block<uint8_t> work;
    block<uint8_t> copy;
    auto_decision decision;
    local_counts found;
};

// The page read: its census, the pair of its evened page into packed bits
// (so that the evened page's bytes then serve as the flags; every byte of
// both is written before it is read), and the ink its edges find. False
// when memory runs out.
bool read_page(auto_reading& reading) {
    take_census(reading.run);
    if (!find_pair_black(reading.run, reading.tile_size, reading.threads, reading.work.get(),
                         reading.decision.pair)) {
        return false;
    }
    reading.run.flags = reading.work.get();
    reading.found = mark_local_ink(reading.run);
    return true;
}

// The page's copy read instead of it, made by make_band; false when memory
// runs out.
bool read_copy(auto_reading& reading, void (*make_band)(void*, size_t)) {
    auto_run& run = reading.run;
    if (!reading.copy) {
        reading.copy = allocate<uint8_t>(reading.pixels);
    }
    if (!reading.copy) {
        return false;
    }
    run.smoothed = reading.copy.get();
    run.negative = reading.copy.get();
    for_each_band(run.crew, run.band_total, make_band, &run);
    run.page = {reading.copy.get(), static_cast<ptrdiff_t>(run.page.width), run.page.width, run.page.height};
    return true;
}

// On a noisy page (a photograph, a dim scan) the paper's noise can drown
// the strokes' edges: where few stand out, the page smoothed is read
// instead if it finds far more. The smoothed page's edges are counted
// first: the whole reading is redone only where they win. False when
// memory runs out.
bool read_smoothed_if_noisy(auto_reading& reading) {
    auto_run& run = reading.run;
    if (run.thresholds.noise_range < noisy_range || reading.found.edges * few_edges >= reading.pixels) {
        return true;
    }
    const auto_run::edge_thresholds unsmoothed = run.thresholds;
    const gray_pixels page = run.page;
    if (!read_copy(reading, smooth_band)) {
        return false;
    }
    take_census(run);
    if (count_edges(run) >= smoothed_gain * reading.found.edges) {
        return read_page(reading);
    }
    run.page = page;
    run.thresholds = unsmoothed;
    reading.copy.reset();
    return true;
}

// Light print on a dark ground: most of the page is darker than its edges,
// which lie between print and ground, and around the edges too what is
// darker than the level between their sides is most, where ink is a small
// part. Either alone is fooled: the first by a shadow or a vignette, the
// second by strokes wider than the neighbourhoods. Such a page is read
// again as its negative, edges and all. False when memory runs out.
bool read_negative_if_light_on_dark(auto_reading& reading) {
    const local_counts& found = reading.found;
    if (reading.run.median_gray * found.edges >= found.edge_gray_sum || 2 * found.local <= found.near) {
        return true;
    }
    reading.decision.inverted = true;
    return read_copy(reading, negate_band) && read_page(reading);
}

// The ink the edges found, completed: wide strokes filled, a page of
// strokes wider than 3 x 3 neighbourhoods reach read again with
// neighbourhoods of their scale, specks taken out. False when memory runs
// out.
bool finish_strokes(auto_reading& reading) {
    auto_run& run = reading.run;
    if (!fill_wide_strokes(run)) {
        return false;
    }
    double strokes = stroke_width(run);
    if (const int64_t radius = extremes_radius_for(strokes); radius > 1) {
        run.extremes_radius = radius;
        take_census(run);
        reading.found = mark_local_ink(run);
        if (!fill_wide_strokes(run)) {
            return false;
        }
        strokes = stroke_width(run);
    }
    return remove_specks(run, largest_speck(strokes));
}

// Reads the page every way it needs; false when memory runs out.
bool read_every_way(auto_reading& reading) {
    if (!read_page(reading) || !read_smoothed_if_noisy(reading) || !read_negative_if_light_on_dark(reading)) {
        return false;
    }
    if (reading.found.edges == 0) {
        // Nothing stands out of the paper: no pair to report.
        reading.decision.pair = {};
        return true;
    }
    return finish_strokes(reading);
}

}  // namespace

status threshold_auto(const gray_pixels& input, int32_t tile_size, bool keep_polarity, int threads,
                      const bilevel_pixels& output, auto_decision* decided) {
    if (!input.pixels || input.width < 1 || input.height < 1) {
        return status::no_pixel;
    }
    if (!output.pixels) {
        return status::no_output;
    }
    if (tile_size < min_tile_size || tile_size > max_tile_size) {
        return status::tile_size_out_of_range;
    }
    if (const status settings = check_threshold_settings(fill_region_size, threads); settings != status::ok) {
        return settings;
    }
    const auto pixels = static_cast<size_t>(input.width) * static_cast<size_t>(input.height);
    // Its tables are too large for the stack.
    const std::unique_ptr<auto_run> run(new (std::nothrow) auto_run);
    if (!run) {
        return status::out_of_memory;
    }
    run->page = input;
    run->output = output;
    if (!allocate_bands(*run, threads)) {
        return status::out_of_memory;
    }
    fill_contrasts(run->contrasts);
    auto_reading reading{
        *run, tile_size, threads, pixels, block<uint8_t>(static_cast<uint8_t*>(std::malloc(pixels))),
        {},   {},        {}};
    if (!reading.work || !read_every_way(reading)) {
        return status::out_of_memory;
    }
    auto_decision& decision = reading.decision;
    decision.contrast_threshold = run->thresholds.contrast_threshold;
    decision.noise_range = run->thresholds.noise_range;
    decision.edge_pixels = reading.found.edges;
    decision.neighbourhood = static_cast<unsigned>(2 * run->extremes_radius + 1);
    run->negative_output = decision.inverted && keep_polarity;
    for_each_band(run->crew, run->band_total, write_band, run.get());
    if (decided) {
        *decided = decision;
    }
    return status::ok;
}

}  // namespace entrosplit
