#include "page/threshold_page.h"

#include "common/exit_status.h"
#include "common/messages.h"
#include "common/page_channel.h"
#include "common/resolution.h"
#include "common/said_lines.h"
#include "page/gray_conversion.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

using entrosplit::auto_decision;
using entrosplit::bitmap_handle;
using entrosplit::check_threshold_settings;
using entrosplit::is_supported_bitmap;
using entrosplit::max_region_size;
using entrosplit::min_region_size;
using entrosplit::normalize_background;
using entrosplit::pair_search;
using entrosplit::threshold_auto;
using entrosplit::threshold_entropy_2d;
using entrosplit::tile_size_for_dpi;

namespace {

// The set bits of count bytes, eight at a time: without a popcount
// instruction in the build's baseline each count is a call.
uint64_t set_bits(const BYTE* bytes, size_t count) {
    uint64_t total = 0;
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + k, sizeof word);
        total += static_cast<uint64_t>(std::popcount(word));
    }
    for (; k < count; ++k) {
        total += static_cast<uint64_t>(std::popcount(bytes[k]));
    }
    return total;
}

// The share of black (0) pixels in a 1-bit bitmap, in percent.
double black_percent(FIBITMAP* bitmap) {
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    uint64_t white = 0;
    for (unsigned i = 0; i < height; ++i) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(i));
        white += set_bits(line, width / 8);
        if (width % 8 != 0) {
            const auto used = static_cast<BYTE>(0xFF << (8 - width % 8));
            white += static_cast<unsigned>(std::popcount(static_cast<BYTE>(line[width / 8] & used)));
        }
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    return 100.0 * (pixels - static_cast<double>(white)) / pixels;
}

// The page turned upright as its orientation (TIFF/EXIF, 2 to 8) says, with
// its resolution turned too; null when memory runs out.
bitmap_handle upright(FIBITMAP* page, uint16_t orientation) {
    // FreeImage_Rotate turns counter-clockwise.
    const bool quarter_turn = orientation >= 5;
    bitmap_handle turned(orientation == 6 || orientation == 5 || orientation == 7
                             ? FreeImage_Rotate(page, 270)
                         : orientation == 8 ? FreeImage_Rotate(page, 90)
                         : orientation == 3 ? FreeImage_Rotate(page, 180)
                                            : FreeImage_Clone(page));
    if (!turned) {
        return nullptr;
    }
    if (orientation == 2 || orientation == 5) {
        FreeImage_FlipHorizontal(turned.get());
    } else if (orientation == 4 || orientation == 7) {
        FreeImage_FlipVertical(turned.get());
    }
    FreeImage_SetDotsPerMeterX(
        turned.get(), quarter_turn ? FreeImage_GetDotsPerMeterY(page) : FreeImage_GetDotsPerMeterX(page));
    FreeImage_SetDotsPerMeterY(
        turned.get(), quarter_turn ? FreeImage_GetDotsPerMeterX(page) : FreeImage_GetDotsPerMeterY(page));
    return turned;
}

// Evens out the light of the page in place, in tiles of a sixth of an inch
// at the resolution --dpi gives, or else the page's own (FreeImage reads a
// file that gives none as 72 dpi). False when memory runs out.
bool normalize_page(FIBITMAP* page, const page_settings& settings) {
    const double dpi = settings.dpi > 0 ? settings.dpi : dots_per_inch(FreeImage_GetDotsPerMeterX(page));
    return normalize_background(page, tile_size_for_dpi(dpi), settings.threads) == entrosplit::status::ok;
}

// The resolution --auto reads a page at: --dpi's, the page's own where its
// file states one, else that of most page scans rather than the library's
// 72 dpi.
double auto_dpi(FIBITMAP* page, const page_settings& settings, const page_metadata& metadata) {
    constexpr double usual_scan_dpi = 300;
    return settings.dpi > 0             ? settings.dpi
           : metadata.states_resolution ? dots_per_inch(FreeImage_GetDotsPerMeterX(page))
                                        : usual_scan_dpi;
}

// The result's resolution: --dpi's, else the page's own, which the result
// has kept. A BMP can say 0, which no reader of the output could use: the
// library's default then, as for any input without a resolution.
void set_resolution(FIBITMAP* result, const page_settings& settings) {
    unsigned stated = settings.dpi > 0 ? dots_per_metre(settings.dpi) : 0;
    if (stated == 0 && (FreeImage_GetDotsPerMeterX(result) == 0 || FreeImage_GetDotsPerMeterY(result) == 0)) {
        stated = default_dots_per_metre;
    }
    if (stated != 0) {
        FreeImage_SetDotsPerMeterX(result, stated);
        FreeImage_SetDotsPerMeterY(result, stated);
    }
}

// What the page keeps of the input's metadata once it has been turned
// upright (its orientation is then the plain one) or stripped (whether the
// input stated a resolution is all that stays).
void update_metadata(const page_settings& settings, bool turned, page_metadata& metadata) {
    if (turned) {
        metadata.orientation = 1;
    }
    if (settings.strip) {
        page_metadata none;
        none.states_resolution = metadata.states_resolution;
        metadata = none;
    }
}

bitmap_handle no_memory(int& exit_status) {
    complain("%s", no_memory_text);
    exit_status = exit_failed;
    return nullptr;
}

}  // namespace

void report_unsupported(const page_settings& settings, int page_number, const char* kind) {
    say_text(text_output(), unsupported_line);
    // The one line said when -g could not convert the page.
    keep_line(std::string(unsupported_line, std::strlen(unsupported_line) - 1), false);
    if (page_number > 0) {
        complain(page_unsupported_text, settings.input_path, page_number);
    }
    // In a batch, the file and the way out; after -g there is none.
    if (kind) {
        complain(colour_kind_text, page_name(settings.input_path, page_number).c_str(), kind);
    }
}

void say_invented_resolution(const page_settings& settings, int page_number) {
    if (settings.dpi == 0 && settings.output_states_resolution) {
        warn(no_resolution_text, page_name(settings.input_path, page_number).c_str());
    }
}

void keep_invented_resolution(const page_settings& settings, int page_number) {
    if (settings.dpi == 0 && settings.output_states_resolution) {
        keep_line(formatted(no_resolution_text, page_name(settings.input_path, page_number).c_str()), true);
    }
}

namespace {

// The page as the engine takes it: converted to gray with -g (into gray),
// then checked with the settings. Null, with exit_status set, having said
// why.
FIBITMAP* page_for_engine(FIBITMAP* page, const page_settings& settings, int page_number, bitmap_handle& gray,
                          int& exit_status) {
    if (settings.to_gray) {
        bool out_of_memory = false;
        gray = to_gray(page, out_of_memory);
        if (out_of_memory) {
            no_memory(exit_status);
            return nullptr;
        }
        page = gray.get();
    }
    if (!is_supported_bitmap(page)) {
        report_unsupported(settings, page_number, page ? colour_kind(page) : nullptr);
        exit_status = exit_failed;
        return nullptr;
    }
    // Refused before the page is turned or evened out. The thread count is
    // the parser's, in range.
    if (!settings.auto_mode &&
        check_threshold_settings(settings.region_size, settings.threads) != entrosplit::status::ok) {
        complain(region_size_refused_text, settings.input_path, settings.region_size, min_region_size,
                 max_region_size);
        exit_status = exit_usage;
        return nullptr;
    }
    return page;
}

// The page thresholded at the region size given, evened out first when
// asked; null when memory runs out. Says the pair with -v, and what a
// mostly black result may mean.
bitmap_handle threshold_given(FIBITMAP* page, const page_settings& settings, const char* name,
                              page_outcome& outcome) {
    // The page is the program's own copy (a locked page of --all-pages is
    // unlocked unchanged), so it is evened out where it lies.
    if (settings.normalize_background && !normalize_page(page, settings)) {
        return nullptr;
    }
    // Settings and page are checked: only memory can run out. 0 threads is
    // one per processor.
    // An evened page's paper is one narrow peak, beside which the criterion
    // can favour a pair that keeps only the darkest neighbourhoods.
    const pair_search search =
        settings.normalize_background ? pair_search::mostly_black_dark_pixels : pair_search::every_pair;
    bitmap_handle result(
        threshold_entropy_2d(page, settings.region_size, settings.threads, &outcome.pair, nullptr, search));
    if (!result) {
        return nullptr;
    }
    const double black = black_percent(result.get());
    outcome.black_percent = black;
    if (settings.verbose) {
        inform(verbose_text, name, outcome.pair.gray_threshold, outcome.pair.mean_threshold, black);
    }
    // A page of text is mostly paper: a result mostly black is almost
    // always a page the region size cannot read.
    if (black > 50) {
        warn(mostly_black_text, name, black);
    }
    return result;
}

// The page thresholded with the settings found on it; null when memory
// runs out. Says with -v what was found.
bitmap_handle threshold_found(FIBITMAP* page, const page_settings& settings, const page_metadata& metadata,
                              const char* name, page_outcome& outcome) {
    auto_decision& found = outcome.found;
    bitmap_handle result(threshold_auto(page, tile_size_for_dpi(auto_dpi(page, settings, metadata)),
                                        settings.keep_polarity, settings.threads, &found));
    if (!result) {
        return result;
    }
    outcome.pair = found.pair;
    outcome.black_percent = black_percent(result.get());
    if (!settings.verbose) {
        return result;
    }
    const char* found_text = !found.inverted          ? auto_strokes_text
                             : settings.keep_polarity ? auto_kept_negative_text
                                                      : auto_negative_text;
    const std::string what = found.edge_pixels == 0
                                 ? std::string(auto_blank_text)
                                 : formatted(found_text, static_cast<unsigned long long>(found.edge_pixels),
                                             found.contrast_threshold);
    inform(verbose_auto_text, name, what.c_str(), found.pair.gray_threshold, found.pair.mean_threshold,
           outcome.black_percent);
    return result;
}

}  // namespace

bitmap_handle threshold_page(FIBITMAP* page, const page_settings& settings, int page_number,
                             page_metadata& metadata, int& exit_status, page_outcome& outcome) {
    bitmap_handle gray;
    page = page_for_engine(page, settings, page_number, gray, exit_status);
    if (!page) {
        return nullptr;
    }
    bitmap_handle turned;
    if (settings.auto_orient && metadata.orientation != 0) {
        turned = upright(page, metadata.orientation);
        if (!turned) {
            return no_memory(exit_status);
        }
        page = turned.get();
    }
    update_metadata(settings, turned != nullptr, metadata);
    const std::string name = page_name(settings.input_path, page_number);
    bitmap_handle result = settings.auto_mode
                               ? threshold_found(page, settings, metadata, name.c_str(), outcome)
                               : threshold_given(page, settings, name.c_str(), outcome);
    if (!result) {
        return no_memory(exit_status);
    }
    set_resolution(result.get(), settings);
    if (settings.output_states_resolution) {
        outcome.dpi_x = static_cast<unsigned>(whole_dots_per_inch(FreeImage_GetDotsPerMeterX(result.get())));
        outcome.dpi_y = static_cast<unsigned>(whole_dots_per_inch(FreeImage_GetDotsPerMeterY(result.get())));
    }
    return result;
}
