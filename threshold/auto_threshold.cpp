// Thresholding that decides its own settings from the page. The page's
// strokes are found by their edges, pixels of a high local contrast that
// stands out of the paper's own noise; every pixel with enough edge pixels
// around it is ink when it is no lighter than a level between the ink and
// the paper on either side of those edges, so that strokes keep their
// width, faint or thin ones too. The
// two-dimensional entropy pair of the evened-out page then fills what the
// edges cannot reach, the insides of strokes wider than the window, where
// they join ink found at an edge. A page without an edge that stands out
// is blank, and comes out white; a page of light print on a dark ground is
// read as its negative.
//
// Every decision is made in integers, so the result depends on the image
// and the tile size alone.
#include <entrosplit/threshold.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace entrosplit {

namespace {

// The window of edge pixels a pixel is decided by: 21 x 21 pixels centred
// on it, cut at the page's edges, a little wider than the strokes of text
// at 300 dpi, and at least as many edge pixels as its side.
constexpr int64_t window_radius = 10;
constexpr int64_t window_side = 2 * window_radius + 1;
// An edge's contrast is above 3 / 4 of Otsu's threshold of the page's
// contrasts, which splits the paper from the strongest edges and would
// lose fainter strokes beside them; its range over its 3 x 3 pixels is
// more than this many times the paper's typical range, the median over the
// page.
constexpr unsigned noise_factor = 3;
// The region size of the pair that fills the insides of wide strokes.
constexpr int32_t fill_region_size = 3;

// What each pixel is found to be, one byte a pixel.
enum : uint8_t {
    edge_bit = 1,     // a stroke's edge
    near_bit = 2,     // enough edge pixels around it to be decided by them
    local_bit = 4,    // ink by the edges around it
    pair_bit = 8,     // black by the entropy pair of the evened-out page
    reached_bit = 16  // joined to ink found at an edge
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

// The largest and smallest pixel of every 3 x 3 neighbourhood of row i,
// border pixels repeated.
void row_extremes(const gray_pixels& page, int64_t i, uint8_t* column_max, uint8_t* column_min,
                  uint8_t* largest, uint8_t* smallest) {
    const uint8_t* above = row_of(page, std::max<int64_t>(i - 1, 0));
    const uint8_t* line = row_of(page, i);
    const uint8_t* below = row_of(page, std::min(i + 1, page.height - 1));
    for (int64_t j = 0; j < page.width; ++j) {
        column_max[j] = std::max({above[j], line[j], below[j]});
        column_min[j] = std::min({above[j], line[j], below[j]});
    }
    for (int64_t j = 0; j < page.width; ++j) {
        const int64_t left = std::max<int64_t>(j - 1, 0);
        const int64_t right = std::min(j + 1, page.width - 1);
        largest[j] = std::max({column_max[left], column_max[j], column_max[right]});
        smallest[j] = std::min({column_min[left], column_min[j], column_min[right]});
    }
}

// The local contrast of a neighbourhood, its range against its brightness,
// 0 ... 254.
unsigned contrast_of(unsigned largest, unsigned smallest) {
    return 255 * (largest - smallest) / (largest + smallest + 1);
}

// Row by row, the 3 x 3 extremes of the page handed to visit(j, largest,
// smallest, row). False when memory runs out.
template <typename Visit>
bool for_each_neighbourhood(const gray_pixels& page, Visit visit) {
    const auto width = static_cast<size_t>(page.width);
    block<uint8_t> scratch = allocate<uint8_t>(4 * width);
    if (!scratch) {
        return false;
    }
    uint8_t* column_max = scratch.get();
    uint8_t* column_min = column_max + width;
    uint8_t* largest = column_min + width;
    uint8_t* smallest = largest + width;
    for (int64_t i = 0; i < page.height; ++i) {
        row_extremes(page, i, column_max, column_min, largest, smallest);
        for (int64_t j = 0; j < page.width; ++j) {
            visit(i, j, largest[j], smallest[j]);
        }
    }
    return true;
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

struct edge_census {
    uint64_t count = 0;
    uint64_t gray_sum = 0;  // of the edge pixels
    unsigned contrast_threshold = 0;
    unsigned noise_range = 0;
    unsigned median_gray = 0;
};

// Marks the edges of the page in flags (one byte a pixel, row-major) and
// counts them. False when memory runs out.
bool mark_edges(const gray_pixels& page, uint8_t* flags, edge_census& census) {
    uint64_t ranges[256] = {};
    uint64_t contrasts[256] = {};
    uint64_t grays[256] = {};
    const bool counted =
        for_each_neighbourhood(page, [&](int64_t i, int64_t j, unsigned largest, unsigned smallest) {
            ++ranges[largest - smallest];
            ++contrasts[contrast_of(largest, smallest)];
            ++grays[row_of(page, i)[j]];
        });
    if (!counted) {
        return false;
    }
    const auto pixels = static_cast<uint64_t>(page.width) * static_cast<uint64_t>(page.height);
    census.contrast_threshold = otsu_threshold(contrasts);
    census.noise_range = lower_median(ranges, pixels);
    census.median_gray = lower_median(grays, pixels);
    const unsigned least_range = noise_factor * std::max(census.noise_range, 1u);
    census.count = 0;
    census.gray_sum = 0;
    return for_each_neighbourhood(page, [&](int64_t i, int64_t j, unsigned largest, unsigned smallest) {
        const bool edge = 4 * contrast_of(largest, smallest) > 3 * census.contrast_threshold &&
                          largest - smallest > least_range;
        flags[i * page.width + j] = edge ? edge_bit : 0;
        if (edge) {
            ++census.count;
            census.gray_sum += row_of(page, i)[j];
        }
    });
}

// Light print on a dark ground: most of the page is darker than its edges,
// which lie midway between print and ground.
bool is_light_on_dark(const edge_census& census) {
    return census.count > 0 && census.median_gray * census.count < census.gray_sum;
}

// Marks the pixels with enough edge pixels in their window, and among them
// those no lighter than 0.3 ink + 0.7 paper, ink and paper the means of
// the edge pixels' 3 x 3 smallest and largest pixels: a level between the
// ink and the paper on either side of the strokes' edges, whichever side
// of an edge its pixels lie, a little towards the paper, where the blur of
// a stroke's edge is still ink. The sums are exact integers and so is the
// test. False when memory runs out.
bool mark_local_ink(const gray_pixels& page, uint8_t* flags) {
    const int64_t width = page.width;
    const auto columns = static_cast<size_t>(width);
    // Per column, the count of the edge pixels in the window's rows and the
    // sums of their largest and smallest neighbours; then the same for one
    // row's neighbourhoods.
    block<int64_t> sums = allocate<int64_t>(3 * columns);
    block<uint8_t> scratch = allocate<uint8_t>(4 * columns);
    if (!sums || !scratch) {
        return false;
    }
    int64_t* column_count = sums.get();
    int64_t* column_paper = column_count + columns;
    int64_t* column_ink = column_paper + columns;
    uint8_t* column_max = scratch.get();
    uint8_t* column_min = column_max + columns;
    uint8_t* largest = column_min + columns;
    uint8_t* smallest = largest + columns;
    const auto add_row = [&](int64_t r, int64_t sign) {
        row_extremes(page, r, column_max, column_min, largest, smallest);
        const uint8_t* edges = flags + r * width;
        for (int64_t j = 0; j < width; ++j) {
            if (edges[j] & edge_bit) {
                column_count[j] += sign;
                column_paper[j] += sign * largest[j];
                column_ink[j] += sign * smallest[j];
            }
        }
    };
    for (int64_t r = 0; r < std::min(window_radius, page.height); ++r) {
        add_row(r, 1);
    }
    for (int64_t i = 0; i < page.height; ++i) {
        if (i + window_radius < page.height) {
            add_row(i + window_radius, 1);
        }
        if (i - window_radius - 1 >= 0) {
            add_row(i - window_radius - 1, -1);
        }
        const uint8_t* line = row_of(page, i);
        uint8_t* marks = flags + i * width;
        int64_t count = 0;
        int64_t paper = 0;
        int64_t ink = 0;
        for (int64_t c = 0; c < std::min(window_radius, width); ++c) {
            count += column_count[c];
            paper += column_paper[c];
            ink += column_ink[c];
        }
        for (int64_t j = 0; j < width; ++j) {
            if (j + window_radius < width) {
                count += column_count[j + window_radius];
                paper += column_paper[j + window_radius];
                ink += column_ink[j + window_radius];
            }
            if (j - window_radius - 1 >= 0) {
                count -= column_count[j - window_radius - 1];
                paper -= column_paper[j - window_radius - 1];
                ink -= column_ink[j - window_radius - 1];
            }
            if (count < window_side) {
                continue;
            }
            // v <= (3 ink + 7 paper) / (10 count).
            const bool is_ink = 10 * count * line[j] <= 3 * ink + 7 * paper;
            marks[j] |= static_cast<uint8_t>(near_bit | (is_ink ? local_bit : 0));
        }
    }
    return true;
}

// Marks the pixels the entropy pair of the evened-out page makes black.
// False when memory runs out.
bool mark_pair_black(const gray_pixels& page, int32_t tile_size, int threads, uint8_t* flags,
                     threshold_pair& pair) {
    const int64_t width = page.width;
    const auto pixels = static_cast<size_t>(width) * static_cast<size_t>(page.height);
    block<uint8_t> evened = allocate<uint8_t>(pixels);
    if (!evened) {
        return false;
    }
    if (normalize_background(page, tile_size, threads, evened.get(), width) != status::ok) {
        return false;
    }
    const gray_pixels evened_page = {evened.get(), width, width, page.height};
    const int64_t packed_width = (width + 7) / 8;
    block<uint8_t> bits =
        allocate<uint8_t>(static_cast<size_t>(packed_width) * static_cast<size_t>(page.height));
    if (!bits) {
        return false;
    }
    if (threshold_entropy_2d(evened_page, fill_region_size, threads,
                             {bits.get(), packed_width, bilevel_layout::packed_bits}, &pair) != status::ok) {
        return false;
    }
    uint64_t black = 0;
    for (int64_t i = 0; i < page.height; ++i) {
        const uint8_t* line = bits.get() + i * packed_width;
        uint8_t* marks = flags + i * width;
        for (int64_t j = 0; j < width; ++j) {
            if (!(line[j / 8] & (0x80 >> (j % 8)))) {
                marks[j] |= pair_bit;
                ++black;
            }
        }
    }
    // A page is mostly paper: a pair that makes most of it black has split
    // the paper's own noise, not ink from paper, and fills nothing.
    if (2 * black > pixels) {
        for (size_t k = 0; k < pixels; ++k) {
            flags[k] = static_cast<uint8_t>(flags[k] & ~pair_bit);
        }
    }
    return true;
}

// Marks every pixel joined to ink found at an edge through pixels that are
// ink by the edges or black by the pair, neighbours in 8 directions. False
// when memory runs out.
bool mark_reached(int64_t width, int64_t height, uint8_t* flags) {
    size_t capacity = 4096;
    size_t size = 0;
    block<int64_t> stack = allocate<int64_t>(capacity);
    if (!stack) {
        return false;
    }
    const auto push = [&](int64_t at) {
        if (size == capacity) {
            auto* grown = static_cast<int64_t*>(std::realloc(stack.get(), 2 * capacity * sizeof(int64_t)));
            if (!grown) {
                return false;
            }
            static_cast<void>(stack.release());
            stack.reset(grown);
            capacity *= 2;
        }
        flags[at] |= reached_bit;
        stack[size++] = at;
        return true;
    };
    const int64_t pixels = width * height;
    for (int64_t seed = 0; seed < pixels; ++seed) {
        if ((flags[seed] & (local_bit | reached_bit)) != local_bit) {
            continue;
        }
        if (!push(seed)) {
            return false;
        }
        while (size > 0) {
            const int64_t at = stack[--size];
            const int64_t i = at / width;
            const int64_t j = at % width;
            for (int64_t r = std::max<int64_t>(i - 1, 0); r <= std::min(i + 1, height - 1); ++r) {
                for (int64_t c = std::max<int64_t>(j - 1, 0); c <= std::min(j + 1, width - 1); ++c) {
                    const uint8_t mark = flags[r * width + c];
                    if ((mark & (local_bit | pair_bit)) && !(mark & reached_bit) && !push(r * width + c)) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

// Ink: found at an edge, or black by the pair away from the edges and
// joined to such ink.
bool is_ink(uint8_t mark) {
    return (mark & local_bit) ||
           ((mark & (reached_bit | pair_bit)) == (reached_bit | pair_bit) && !(mark & near_bit));
}

// Ink black, or white where negative: a negative read kept as it was.
void write_result(const uint8_t* flags, int64_t width, int64_t height, bool negative,
                  const bilevel_pixels& output) {
    for (int64_t i = 0; i < height; ++i) {
        const uint8_t* marks = flags + i * width;
        uint8_t* line = output.pixels + i * output.stride;
        if (output.layout == bilevel_layout::bytes) {
            for (int64_t j = 0; j < width; ++j) {
                line[j] = is_ink(marks[j]) != negative ? 0 : 255;
            }
            continue;
        }
        std::memset(line, 0, static_cast<size_t>((width + 7) / 8));
        for (int64_t j = 0; j < width; ++j) {
            if (is_ink(marks[j]) == negative) {
                line[j / 8] = static_cast<uint8_t>(line[j / 8] | (0x80 >> (j % 8)));
            }
        }
    }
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
    const int64_t width = input.width;
    const auto pixels = static_cast<size_t>(width) * static_cast<size_t>(input.height);
    block<uint8_t> flags = allocate<uint8_t>(pixels);
    if (!flags) {
        return status::out_of_memory;
    }
    auto_decision decision;
    edge_census census;
    if (!mark_edges(input, flags.get(), census)) {
        return status::out_of_memory;
    }
    gray_pixels page = input;
    block<uint8_t> negative;
    if (is_light_on_dark(census)) {
        // Read as its negative, edges and all.
        negative = allocate<uint8_t>(pixels);
        if (!negative) {
            return status::out_of_memory;
        }
        for (int64_t i = 0; i < input.height; ++i) {
            const uint8_t* line = row_of(input, i);
            for (int64_t j = 0; j < width; ++j) {
                negative[static_cast<size_t>(i * width + j)] = static_cast<uint8_t>(255 - line[j]);
            }
        }
        page = {negative.get(), width, width, input.height};
        decision.inverted = true;
        if (!mark_edges(page, flags.get(), census)) {
            return status::out_of_memory;
        }
    }
    decision.contrast_threshold = census.contrast_threshold;
    decision.noise_range = census.noise_range;
    decision.edge_pixels = census.count;
    if (census.count > 0) {
        if (!mark_local_ink(page, flags.get()) ||
            !mark_pair_black(page, tile_size, threads, flags.get(), decision.pair) ||
            !mark_reached(width, input.height, flags.get())) {
            return status::out_of_memory;
        }
    }
    write_result(flags.get(), width, input.height, decision.inverted && keep_polarity, output);
    if (decided) {
        *decided = decision;
    }
    return status::ok;
}

}  // namespace entrosplit
