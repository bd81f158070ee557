#include "process_image.h"

#include "decode_budget.h"
#include "image_size.h"
#include "library_messages.h"
#include "load_image.h"
#include "messages.h"
#include "region_size.h"
#include "save_output.h"

#include <sched.h>

#include <entrosplit/threshold.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The processors this process may run on, as many threads.
int default_threads() {
    cpu_set_t processors;
    if (sched_getaffinity(0, sizeof processors, &processors) != 0) {
        return 1;
    }
    return std::clamp(CPU_COUNT(&processors), 1, max_threads);
}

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

// Any image as 8-bit gray, with FreeImage's own conversions: transparency
// composited on white, 16-bit gray by its high byte, colour to luminance,
// palettes (min-is-white and 1-bit ones among them) through their entries.
// Null when FreeImage cannot convert it.
bitmap_handle to_gray(FIBITMAP* image) {
    bitmap_handle standard;
    switch (FreeImage_GetImageType(image)) {
        case FIT_BITMAP:
            break;
        case FIT_UINT16:
            return bitmap_handle(FreeImage_ConvertTo8Bits(image));
        case FIT_RGB16:
            standard.reset(FreeImage_ConvertTo24Bits(image));
            break;
        case FIT_RGBA16:
            standard.reset(FreeImage_ConvertTo32Bits(image));
            break;
        default:
            standard.reset(FreeImage_ConvertToStandardType(image, TRUE));
            break;
    }
    FIBITMAP* bitmap = standard ? standard.get() : image;
    if (!bitmap) {
        return nullptr;
    }
    bitmap_handle composited;
    if (FreeImage_IsTransparent(bitmap) || FreeImage_GetBPP(bitmap) == 32) {
        RGBQUAD white = {255, 255, 255, 0};
        composited.reset(FreeImage_Composite(bitmap, FALSE, &white, nullptr));
        if (!composited) {
            return nullptr;
        }
        bitmap = composited.get();
    }
    return bitmap_handle(FreeImage_ConvertToGreyscale(bitmap));
}

// What one page becomes: checked, thresholded, resolution set. Returns the
// result, or null with exit_status set, having said why. page_number counts
// from 1 for the pages of --all-pages, and is 0 otherwise.
bitmap_handle threshold_page(FIBITMAP* page, const run_options& options, int page_number, int32_t region_size,
                             int& exit_status) {
    bitmap_handle gray;
    if (options.to_gray) {
        gray = to_gray(page);
        page = gray.get();
    }
    if (!is_supported_bitmap(page)) {
        std::fputs(unsupported_line, text_output());
        if (page_number > 0) {
            complain(page_unsupported_text, options.input_path, page_number);
        }
        exit_status = exit_failed;
        return nullptr;
    }
    // Negative sizes would run the window over billions of scan lines, and
    // sizes past 65535 overflow the window's area.
    if (region_size < min_region_size || region_size > max_region_size) {
        complain("%s", region_size_refused_text);
        exit_status = exit_usage;
        return nullptr;
    }
    const int threads = options.threads > 0 ? options.threads : default_threads();
    threshold_pair chosen;
    bitmap_handle result(threshold_entropy_2d(page, region_size, threads, &chosen));
    if (!result) {
        complain("%s", no_memory_text);
        exit_status = exit_failed;
        return nullptr;
    }
    if (options.verbose) {
        const std::string name =
            page_number > 0 ? formatted(page_name_text, options.input_path, page_number) : options.input_path;
        complain(verbose_text, name.c_str(), chosen.gray_threshold, chosen.mean_threshold,
                 black_percent(result.get()));
    }
    if (options.dpi > 0) {
        const auto dots_per_metre = static_cast<unsigned>(std::lround(options.dpi / 0.0254));
        FreeImage_SetDotsPerMeterX(result.get(), dots_per_metre);
        FreeImage_SetDotsPerMeterY(result.get(), dots_per_metre);
    }
    return result;
}

// One decoding by FreeImage, while it lives: its own count of what it asks
// for at the end of the input, and its own budget of processor time.
struct decoding {
    decoding(input_source& source, const char* path, const past_end_bounds& bounds, uint64_t seconds) {
        start_decoding(source, bounds);
        start_decode_budget(path, seconds);
    }
    ~decoding() { end_decode_budget(); }
    decoding(const decoding&) = delete;
    decoding& operator=(const decoding&) = delete;
};

// Whether an image of this declared size may be decoded; says why not.
bool within_limit(const run_options& options, const image_size& size) {
    // Headers can declare sizes whose product overflows 64 bits.
    uint64_t pixels = 0;
    if (options.max_pixels == 0 ||
        (!__builtin_mul_overflow(size.width, size.height, &pixels) && pixels <= options.max_pixels)) {
        return true;
    }
    complain(size_refused_text, options.input_path, static_cast<unsigned long long>(size.width),
             static_cast<unsigned long long>(size.height), options.max_pixels);
    return false;
}

// The size check of a single image, before it is decoded; size is what
// the header declares, 0 x 0 when it cannot be told. A file whose size
// should be there and is not is damaged: refused as a failed load.
bool may_decode(const run_options& options, input_source& source, FREE_IMAGE_FORMAT format,
                image_size& size) {
    size_found found = size_found::unknown;
    {
        const decoding header(source, options.input_path, {}, base_decode_seconds);
        found = declared_size(source, format, size);
    }
    if (found != size_found::found) {
        size = {};
    }
    if (options.max_pixels == 0 || found == size_found::unknown) {
        return true;
    }
    if (found == size_found::damaged) {
        std::fprintf(text_output(), load_failed_line, options.input_path);
        return false;
    }
    return within_limit(options, size);
}

// The size check of every page of a multi-page input, before any is
// decoded; largest is the largest page's size, 0 x 0 when not known. GIF's
// reader sees every frame; TIFF and ICO pages are read by FreeImage, the
// header of each alone.
bool may_decode_pages(const run_options& options, input_source& source, FREE_IMAGE_FORMAT format,
                      image_size& largest) {
    if (!may_decode(options, source, format, largest)) {
        return false;
    }
    if (options.max_pixels == 0 || (format != FIF_TIFF && format != FIF_ICO)) {
        return true;
    }
    const library_messages_muted muted;
    FIMULTIBITMAP* headers = nullptr;
    {
        const decoding opening(source, options.input_path, {}, base_decode_seconds);
        headers = open_pages(source, format, FIF_LOAD_NOPIXELS);
    }
    if (!headers) {
        return true;
    }
    bool within = true;
    for (int k = 0; k < FreeImage_GetPageCount(headers) && within; ++k) {
        FIBITMAP* page = nullptr;
        {
            const decoding header(source, options.input_path, {}, base_decode_seconds);
            page = FreeImage_LockPage(headers, k);
        }
        if (page) {
            const image_size size = {FreeImage_GetWidth(page), FreeImage_GetHeight(page)};
            within = within_limit(options, size);
            if (size.width * size.height > largest.width * largest.height) {
                largest = size;
            }
            FreeImage_UnlockPage(headers, page, FALSE);
        }
    }
    FreeImage_CloseMultiBitmap(headers, 0);
    return within;
}

// The processor time a decoding of this declared size may take; one of
// unknown size may take what the largest image allowed would.
uint64_t decode_budget(const run_options& options, const image_size& size, FREE_IMAGE_FORMAT format) {
    if (size.width > 0 && size.height > 0) {
        return decode_budget_seconds(size.width, size.height, format);
    }
    const uint64_t largest_allowed = options.max_pixels > 0 ? options.max_pixels : uint64_t{1} << 30;
    return decode_budget_seconds(largest_allowed, 1, format);
}

int single_page(const image_job& job) {
    const run_options& options = *job.options;
    // The load comes before the region size is even read, whatever its outcome.
    input_source source;
    const FREE_IMAGE_FORMAT format = open_image(options.input_path, source);
    bitmap_handle image;
    image_size size;
    if (format != FIF_UNKNOWN && may_decode(options, source, format, size)) {
        const decoding load(source, options.input_path, bounds_for(size.width, size.height),
                            decode_budget(options, size, format));
        image.reset(load_image(source, format, 0));
    }
    const int32_t region_size = parse_region_size(options.region_size_text);
    if (!image) {
        return exit_failed;
    }
    // The decoder that ran out of input made up the rest of the image.
    if (was_cut_short(source)) {
        complain(cut_short_text, options.input_path);
    }
    if (job.decoded) {
        job.decoded();
    }
    int exit_status = exit_written;
    bitmap_handle result = threshold_page(image.get(), options, 0, region_size, exit_status);
    if (!result) {
        return exit_status;
    }
    const bool saved =
        save_output(output_format(options.output_path), result.get(), job.output_descriptor, TIFF_DEFAULT);
    finish_library_messages();
    if (!saved) {
        complain(cannot_write_text, job.output_name);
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

struct multi_page_input {
    FIMULTIBITMAP* pages = nullptr;
    ~multi_page_input() {
        if (pages) {
            FreeImage_CloseMultiBitmap(pages, 0);
        }
    }
};

int every_page(const image_job& job) {
    const run_options& options = *job.options;
    input_source source;
    const FREE_IMAGE_FORMAT format = open_image(options.input_path, source);
    multi_page_input input;
    bitmap_handle single;
    image_size largest;
    if (format != FIF_UNKNOWN && may_decode_pages(options, source, format, largest)) {
        {
            const decoding opening(source, options.input_path, {}, base_decode_seconds);
            input.pages = open_pages(source, format, 0);
        }
        if (!input.pages) {
            const decoding load(source, options.input_path, bounds_for(largest.width, largest.height),
                                decode_budget(options, largest, format));
            single.reset(load_image(source, format, 0));
        }
    }
    const int32_t region_size = parse_region_size(options.region_size_text);
    if (!input.pages && !single) {
        return exit_failed;
    }
    const int page_count = input.pages ? FreeImage_GetPageCount(input.pages) : 1;
    if (page_count < 1) {
        // No page is no image, as the load of the first page would have found.
        std::fprintf(text_output(), load_failed_line, options.input_path);
        return exit_failed;
    }
    tiff_pages* output = start_tiff_pages(job.output_descriptor);
    bool written = output != nullptr;
    int exit_status = exit_written;
    // Every page is checked and thresholded even when the output could not
    // be started, so that a bad page or region size is reported as always.
    bool cut_short_reported = false;
    for (int k = 0; k < page_count; ++k) {
        FIBITMAP* page = single.get();
        if (input.pages) {
            const decoding load(source, options.input_path, bounds_for(largest.width, largest.height),
                                decode_budget(options, largest, format));
            page = FreeImage_LockPage(input.pages, k);
        }
        if (!page) {
            std::fprintf(text_output(), load_failed_line, options.input_path);
            exit_status = exit_failed;
            break;
        }
        if (!cut_short_reported && was_cut_short(source)) {
            complain(cut_short_text, options.input_path);
            cut_short_reported = true;
        }
        bitmap_handle result = threshold_page(page, options, k + 1, region_size, exit_status);
        if (input.pages) {
            FreeImage_UnlockPage(input.pages, page, FALSE);
        }
        if (!result) {
            break;
        }
        written = written && add_tiff_page(output, result.get(), k, page_count);
    }
    if (job.decoded && exit_status == exit_written) {
        job.decoded();
    }
    written = output && finish_tiff_pages(output) && written;
    finish_library_messages();
    if (exit_status != exit_written) {
        return exit_status;
    }
    if (!written) {
        complain(cannot_write_text, job.output_name);
        return exit_failed;
    }
    return exit_written;
}

}  // namespace

int process_image(const image_job& job) {
    return job.options->all_pages ? every_page(job) : single_page(job);
}
