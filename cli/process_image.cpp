#include "process_image.h"

#include "declared_size.h"
#include "decode_budget.h"
#include "exit_status.h"
#include "gray_conversion.h"
#include "input_pages.h"
#include "library_messages.h"
#include "load_image.h"
#include "messages.h"
#include "page_metadata.h"
#include "region_size.h"
#include "resolution.h"
#include "save_output.h"
#include "size_policy.h"
#include "tiff_pages.h"

#include <entrosplit/freeimage.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using entrosplit::bitmap_handle;
using entrosplit::check_threshold_settings;
using entrosplit::is_supported_bitmap;
using entrosplit::max_region_size;
using entrosplit::max_tile_size;
using entrosplit::min_region_size;
using entrosplit::min_tile_size;
using entrosplit::normalize_background;
using entrosplit::threshold_entropy_2d;
using entrosplit::threshold_pair;

namespace {

// The share of black (0) pixels in a 1-bit bitmap, in percent.
double black_percent(FIBITMAP* bitmap) {
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    uint64_t white = 0;
    for (unsigned i = 0; i < height; ++i) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(i));
        for (unsigned k = 0; k < width / 8; ++k) {
            white += static_cast<unsigned>(std::popcount(line[k]));
        }
        if (width % 8 != 0) {
            const auto used = static_cast<BYTE>(0xFF << (8 - width % 8));
            white += static_cast<unsigned>(std::popcount(static_cast<BYTE>(line[width / 8] & used)));
        }
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    return 100.0 * (pixels - static_cast<double>(white)) / pixels;
}

// The input, or its page, as messages name it.
std::string page_name(const run_options& options, int page_number) {
    return page_number > 0 ? formatted(page_name_text, options.input_path, page_number) : options.input_path;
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

// The output formats whose files state a resolution.
bool holds_resolution(FREE_IMAGE_FORMAT format) {
    return format == FIF_TIFF || format == FIF_PNG || format == FIF_BMP;
}

// Says that the output's resolution is the library's default, not the
// input's, where the output states one.
void say_invented_resolution(const run_options& options, int page_number) {
    if (options.dpi == 0 && holds_resolution(options.output_format)) {
        complain(no_resolution_text, page_name(options, page_number).c_str());
    }
}

// Evens out the light of the page in place, in tiles of a sixth of an inch
// at the resolution --dpi gives, or else the page's own (FreeImage reads a
// file that gives none as 72 dpi). False when memory runs out.
bool normalize_page(FIBITMAP* page, const run_options& options) {
    const double dpi = options.dpi > 0 ? options.dpi : dots_per_inch(FreeImage_GetDotsPerMeterX(page));
    const int32_t tile_size =
        std::clamp(static_cast<int32_t>(std::lround(dpi / 6)), min_tile_size, max_tile_size);
    return normalize_background(page, tile_size, options.threads) == entrosplit::status::ok;
}

// What one page becomes: checked, turned upright if asked, thresholded,
// resolution set. Returns the result, or null with exit_status set, having
// said why. page_number counts from 1 for the pages of --all-pages, and is
// 0 otherwise. metadata is the page's, and becomes what the output keeps.
bitmap_handle threshold_page(FIBITMAP* page, const run_options& options, int page_number, int32_t region_size,
                             page_metadata& metadata, int& exit_status) {
    bitmap_handle gray;
    if (options.to_gray) {
        bool out_of_memory = false;
        gray = to_gray(page, out_of_memory);
        if (out_of_memory) {
            complain("%s", no_memory_text);
            exit_status = exit_failed;
            return nullptr;
        }
        page = gray.get();
    }
    if (!is_supported_bitmap(page)) {
        std::fputs(unsupported_line, text_output());
        if (page_number > 0) {
            complain(page_unsupported_text, options.input_path, page_number);
        }
        // In a batch, the file and the way out; after -g there is none.
        if (page) {
            complain(colour_kind_text, page_name(options, page_number).c_str(), colour_kind(page));
        }
        exit_status = exit_failed;
        return nullptr;
    }
    // Refused before the page is turned or evened out. The thread count is
    // the parser's, in range.
    if (check_threshold_settings(region_size, options.threads) != entrosplit::status::ok) {
        complain(region_size_refused_text, min_region_size, max_region_size);
        exit_status = exit_usage;
        return nullptr;
    }
    bitmap_handle turned;
    if (options.auto_orient && metadata.orientation != 0) {
        turned = upright(page, metadata.orientation);
        if (!turned) {
            complain("%s", no_memory_text);
            exit_status = exit_failed;
            return nullptr;
        }
        page = turned.get();
        metadata.orientation = 1;
    }
    if (options.strip) {
        page_metadata none;
        none.states_resolution = metadata.states_resolution;
        metadata = none;
    }
    // The page is the program's own copy (a locked page of --all-pages is
    // unlocked unchanged), so it is evened out where it lies.
    if (options.normalize_background && !normalize_page(page, options)) {
        complain("%s", no_memory_text);
        exit_status = exit_failed;
        return nullptr;
    }
    threshold_pair chosen;
    // Settings and page are checked: only memory can run out. 0 threads is
    // one per processor.
    bitmap_handle result(threshold_entropy_2d(page, region_size, options.threads, &chosen));
    if (!result) {
        complain("%s", no_memory_text);
        exit_status = exit_failed;
        return nullptr;
    }
    if (options.verbose) {
        complain(verbose_text, page_name(options, page_number).c_str(), chosen.gray_threshold,
                 chosen.mean_threshold, black_percent(result.get()));
    }
    if (options.dpi > 0) {
        const unsigned stated = dots_per_metre(options.dpi);
        FreeImage_SetDotsPerMeterX(result.get(), stated);
        FreeImage_SetDotsPerMeterY(result.get(), stated);
        return result;
    }
    // A BMP can say 0, which no reader of the output could use: the
    // library's default instead, as for any input without a resolution.
    if (FreeImage_GetDotsPerMeterX(result.get()) == 0 || FreeImage_GetDotsPerMeterY(result.get()) == 0) {
        FreeImage_SetDotsPerMeterX(result.get(), default_dots_per_metre);
        FreeImage_SetDotsPerMeterY(result.get(), default_dots_per_metre);
    }
    return result;
}

int threshold_one_image(const image_job& job) {
    const run_options& options = *job.options;
    // The region size is read after the load, whatever the load's outcome, as
    // the program has always done: a bad size is reported only for an image.
    input_source source;
    source.runaway_action = job.runaway_action;
    const FREE_IMAGE_FORMAT format = open_image(options.input_path, source);
    bitmap_handle image;
    image_size size;
    header_verdict verdict = header_verdict::refused;
    const char* kind = nullptr;
    if (format != FIF_UNKNOWN && may_decode(options, source, format, size)) {
        verdict = check_header(options, size, kind);
        if (verdict == header_verdict::decode) {
            const decoding load(source, options.input_path, bounds_for(size.width, size.height),
                                decode_budget(options, size, format), decode_memory_cap(options, size));
            image.reset(load_image(source, format, 0));
        }
    }
    const int32_t region_size = parse_region_size(options.region_size_text);
    if (verdict == header_verdict::unsupported) {
        std::fputs(unsupported_line, text_output());
        // In a batch, the file and the way out, as for a decoded image.
        complain(colour_kind_text, options.input_path, kind);
        return exit_failed;
    }
    if (!image) {
        return exit_failed;
    }
    // The decoder that ran out of input made up the rest of the image.
    if (made_up_pixels(source, format)) {
        complain(cut_short_text, options.input_path);
    }
    if (job.decoded) {
        job.decoded();
    }
    int exit_status = exit_written;
    page_metadata metadata = read_page_metadata(source, format, image.get(), 0);
    bitmap_handle result = threshold_page(image.get(), options, 0, region_size, metadata, exit_status);
    if (!result) {
        return exit_status;
    }
    if (!metadata.states_resolution) {
        say_invented_resolution(options, 0);
    }
    const bool saved =
        save_output(options.output_format, result.get(), job.output_descriptor, TIFF_DEFAULT, metadata);
    const int save_error = errno;
    finish_library_messages();
    if (!saved) {
        complain_cannot_write(job.output_name, job.output_descriptor < 0 ? job.output_error : save_error);
        return exit_failed;
    }
    // Should a decoder have damaged memory, the crash comes here, before the
    // result counts as written.
    result.reset();
    image.reset();
    const library_messages_muted muted;
    int page_count = 0;
    {
        const decoding opening(source, options.input_path, {}, base_decode_seconds);
        if (FIMULTIBITMAP* pages = open_pages(source, format, FIF_LOAD_NOPIXELS)) {
            page_count = FreeImage_GetPageCount(pages);
            FreeImage_CloseMultiBitmap(pages, 0);
        }
    }
    if (page_count > 1) {
        complain(page_count_text, options.input_path, page_count);
    }
    return exit_written;
}

int threshold_every_page(const image_job& job) {
    const run_options& options = *job.options;
    input_source source;
    source.runaway_action = job.runaway_action;
    source.map_regular_file = true;
    const FREE_IMAGE_FORMAT format = open_image(options.input_path, source);
    input_pages input;
    bool paged = false;
    bitmap_handle single;
    image_size largest;
    if (format != FIF_UNKNOWN && may_decode_pages(options, source, format, largest)) {
        {
            const decoding opening(source, options.input_path, {}, base_decode_seconds);
            paged = open_input_pages(source, format, 0, input);
        }
        if (!paged) {
            const decoding load(source, options.input_path, bounds_for(largest.width, largest.height),
                                decode_budget(options, largest, format), decode_memory_cap(options, largest));
            single.reset(load_image(source, format, 0));
        }
    }
    const int32_t region_size = parse_region_size(options.region_size_text);
    if (!paged && !single) {
        return exit_failed;
    }
    const int page_count = paged ? input.count : 1;
    if (page_count < 1) {
        // No page is no image, as the load of the first page would have found.
        std::fprintf(text_output(), load_failed_line, options.input_path);
        return exit_failed;
    }
    tiff_pages* output = start_tiff_pages(job.output_descriptor);
    bool written = output != nullptr;
    int exit_status = exit_written;
    std::vector<int> without_resolution;  // the pages, from 1
    // Every page is checked and thresholded even when the output could not
    // be started, so that a bad page or region size is reported as always.
    bool cut_short_reported = false;
    for (int k = 0; k < page_count; ++k) {
        page_bitmap page = {single.get(), false};
        if (paged) {
            const decoding load(source, options.input_path, bounds_for(largest.width, largest.height),
                                decode_budget(options, largest, format), decode_memory_cap(options, largest));
            page = read_page(input, k, 0);
        }
        if (!page.bitmap) {
            std::fprintf(text_output(), load_failed_line, options.input_path);
            complain(page_load_failed_text, options.input_path, k + 1);
            exit_status = exit_failed;
            break;
        }
        if (!cut_short_reported && made_up_pixels(source, format)) {
            complain(cut_short_text, options.input_path);
            cut_short_reported = true;
        }
        // While it is held, a TIFF's page reads as the first of its file.
        page_metadata metadata =
            read_page_metadata(source, format, page.bitmap, paged ? page.index_in_file : k);
        bitmap_handle result =
            threshold_page(page.bitmap, options, k + 1, region_size, metadata, exit_status);
        if (paged) {
            release_page(input, page);
        }
        if (!result) {
            break;
        }
        if (!metadata.states_resolution) {
            without_resolution.push_back(k + 1);
        }
        written = written && add_tiff_page(output, result.get(), k, page_count, metadata);
    }
    if (job.decoded && exit_status == exit_written) {
        job.decoded();
    }
    written = output && finish_tiff_pages(output) && written;
    finish_library_messages();
    if (exit_status != exit_written) {
        return exit_status;
    }
    // One line for a file none of whose pages has one.
    if (static_cast<int>(without_resolution.size()) == page_count) {
        say_invented_resolution(options, 0);
    } else {
        for (const int page_number : without_resolution) {
            say_invented_resolution(options, page_number);
        }
    }
    if (!written) {
        complain_cannot_write(job.output_name, job.output_descriptor < 0 ? job.output_error : 0);
        return exit_failed;
    }
    return exit_written;
}

}  // namespace

int process_image(const image_job& job) {
    return job.options->all_pages ? threshold_every_page(job) : threshold_one_image(job);
}
