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
#include "tiff_pages.h"

#include <sched.h>

#include <entrosplit/threshold.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using entrosplit::bitmap_handle;
using entrosplit::is_supported_bitmap;
using entrosplit::max_region_size;
using entrosplit::max_threads;
using entrosplit::max_tile_size;
using entrosplit::min_region_size;
using entrosplit::min_tile_size;
using entrosplit::normalize_background;
using entrosplit::threshold_entropy_2d;
using entrosplit::threshold_pair;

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

// What an image that is not an 8-bit bitmap is, as its line says it.
const char* colour_kind(FIBITMAP* image) {
    switch (FreeImage_GetImageType(image)) {
        case FIT_BITMAP:
            switch (FreeImage_GetBPP(image)) {
                case 1:
                    return kind_1_bit;
                case 4:
                    return kind_4_bit;
                case 16:
                    return kind_16_bit_colour;
                case 24:
                    return kind_24_bit_colour;
                case 32:
                    return kind_32_bit_colour;
                default:
                    return kind_other;
            }
        case FIT_UINT16:
            return kind_16_bit_gray;
        case FIT_INT16:
            return kind_16_bit_signed_gray;
        case FIT_UINT32:
            return kind_32_bit_gray;
        case FIT_INT32:
            return kind_32_bit_signed_gray;
        case FIT_FLOAT:
            return kind_float_gray;
        case FIT_DOUBLE:
            return kind_double_gray;
        case FIT_COMPLEX:
            return kind_complex;
        case FIT_RGB16:
            return kind_48_bit_colour;
        case FIT_RGBA16:
            return kind_64_bit_colour;
        case FIT_RGBF:
        case FIT_RGBAF:
            return kind_float_colour;
        default:
            return kind_other;
    }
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
bool normalize_page(FIBITMAP* page, const run_options& options, int threads) {
    const double dpi = options.dpi > 0 ? options.dpi : dots_per_inch(FreeImage_GetDotsPerMeterX(page));
    const int32_t tile_size =
        std::clamp(static_cast<int32_t>(std::lround(dpi / 6)), min_tile_size, max_tile_size);
    uint8_t* pixels = FreeImage_GetBits(page);
    const auto pitch = static_cast<ptrdiff_t>(FreeImage_GetPitch(page));
    return normalize_background({pixels, pitch, FreeImage_GetWidth(page), FreeImage_GetHeight(page)},
                                tile_size, threads, pixels, pitch);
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
    // Negative sizes would run the window over billions of scan lines, and
    // sizes past 65535 overflow the window's area.
    if (region_size < min_region_size || region_size > max_region_size) {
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
    const int threads = options.threads > 0 ? options.threads : default_threads();
    // The page is the program's own copy (a locked page of --all-pages is
    // unlocked unchanged), so it is evened out where it lies.
    if (options.normalize_background && !normalize_page(page, options, threads)) {
        complain("%s", no_memory_text);
        exit_status = exit_failed;
        return nullptr;
    }
    threshold_pair chosen;
    bitmap_handle result(threshold_entropy_2d(page, region_size, threads, &chosen));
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

// Whether converting an image of this header to gray stays within what
// --max-pixels allows; says why not.
bool within_conversion_budget(const run_options& options, FIBITMAP* header, int page_number) {
    const uint64_t width = FreeImage_GetWidth(header);
    const uint64_t height = FreeImage_GetHeight(header);
    const uint64_t needed =
        conversion_bytes(FreeImage_GetImageType(header), FreeImage_GetBPP(header), width, height);
    const uint64_t budget = conversion_budget(options.max_pixels);
    if (needed <= budget) {
        return true;
    }
    const std::string name =
        page_number > 0 ? formatted(page_name_text, options.input_path, page_number) : options.input_path;
    complain(conversion_refused_text, name.c_str(), static_cast<unsigned long long>(width),
             static_cast<unsigned long long>(height), static_cast<unsigned long long>(needed),
             static_cast<unsigned long long>(budget));
    return false;
}

enum class header_verdict { decode, refused, unsupported };

// What the header of a single image, read without a word to the user,
// shows before it is decoded: with -g, whether the conversion fits its
// budget; without, an image that cannot be thresholded is not decoded in
// full just to say so when it is larger than any page the pixel limit
// admits (smaller ones are, so that the library says of them what a plain
// load says).
header_verdict check_header(const run_options& options, input_source& source, FREE_IMAGE_FORMAT format) {
    if (options.max_pixels == 0 || !FreeImage_FIFSupportsNoPixels(format)) {
        return header_verdict::decode;
    }
    bitmap_handle header;
    {
        const library_messages_muted muted;
        const decoding look(source, options.input_path, {}, base_decode_seconds);
        rewind_input(source);
        header.reset(FreeImage_LoadFromHandle(format, &source.io, handle_of(source), FIF_LOAD_NOPIXELS));
    }
    if (!header) {
        return header_verdict::decode;
    }
    if (options.to_gray) {
        return within_conversion_budget(options, header.get(), 0) ? header_verdict::decode
                                                                  : header_verdict::refused;
    }
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(header.get());
    const unsigned depth = FreeImage_GetBPP(header.get());
    if ((type == FIT_BITMAP && depth == 8) ||
        decoded_bytes(type, depth, FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get())) <=
            options.max_pixels) {
        return header_verdict::decode;
    }
    return header_verdict::unsupported;
}

// The size check of every page of a multi-page input, before any is
// decoded: the file's own header (GIF's reader sees every frame), then each
// page's header alone against --max-pixels and, with -g, the conversion's
// budget, and their sum, as the pages are met, against --max-total-pixels.
// largest is the largest page's size, 0 x 0 when not known.
bool may_decode_pages(const run_options& options, input_source& source, FREE_IMAGE_FORMAT format,
                      image_size& largest) {
    if (!may_decode(options, source, format, largest)) {
        return false;
    }
    if (options.max_pixels == 0 && options.max_total_pixels == 0) {
        return true;
    }
    // GIF's frames are all in its reader's walk; FreeImage would decode
    // each to tell its size.
    if (format == FIF_GIF) {
        image_size frame;
        uint64_t total = 0;
        {
            const decoding header(source, options.input_path, {}, base_decode_seconds);
            gif_frames(source, frame, total);
        }
        if (options.max_total_pixels != 0 && total > options.max_total_pixels) {
            complain(total_all_refused_text, options.input_path, static_cast<unsigned long long>(total),
                     options.max_total_pixels);
            return false;
        }
        return true;
    }
    const library_messages_muted muted;
    input_pages headers;
    bool paged = false;
    {
        const decoding opening(source, options.input_path, {}, base_decode_seconds);
        paged = open_input_pages(source, format, FIF_LOAD_NOPIXELS, headers);
    }
    if (!paged) {
        return true;
    }
    bool within = true;
    unsigned long long total = 0;
    for (int k = 0; k < headers.count && within; ++k) {
        page_bitmap page;
        {
            const decoding header(source, options.input_path, {}, base_decode_seconds);
            page = read_page(headers, k, FIF_LOAD_NOPIXELS);
        }
        if (page.bitmap) {
            const image_size size = {FreeImage_GetWidth(page.bitmap), FreeImage_GetHeight(page.bitmap)};
            if (size.width * size.height > largest.width * largest.height) {
                largest = size;
            }
            // Each page's product fits, as FreeImage's sizes are 32-bit.
            total += size.width * size.height;
            within = within_limit(options, size) &&
                     (!options.to_gray || within_conversion_budget(options, page.bitmap, k + 1));
            if (within && options.max_total_pixels != 0 && total > options.max_total_pixels) {
                complain(total_refused_text, options.input_path, total, k + 1, options.max_total_pixels);
                within = false;
            }
            release_page(headers, page);
        }
    }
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
    // The region size is read after the load, whatever the load's outcome, as
    // the program has always done: a bad size is reported only for an image.
    input_source source;
    source.runaway_action = job.runaway_action;
    const FREE_IMAGE_FORMAT format = open_image(options.input_path, source);
    bitmap_handle image;
    image_size size;
    header_verdict verdict = header_verdict::refused;
    if (format != FIF_UNKNOWN && may_decode(options, source, format, size)) {
        verdict = check_header(options, source, format);
        if (verdict == header_verdict::decode) {
            const decoding load(source, options.input_path, bounds_for(size.width, size.height),
                                decode_budget(options, size, format));
            image.reset(load_image(source, format, 0));
        }
    }
    const int32_t region_size = parse_region_size(options.region_size_text);
    if (verdict == header_verdict::unsupported) {
        std::fputs(unsupported_line, text_output());
        return exit_failed;
    }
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

int every_page(const image_job& job) {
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
                                decode_budget(options, largest, format));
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
                                decode_budget(options, largest, format));
            page = read_page(input, k, 0);
        }
        if (!page.bitmap) {
            std::fprintf(text_output(), load_failed_line, options.input_path);
            complain(page_load_failed_text, options.input_path, k + 1);
            exit_status = exit_failed;
            break;
        }
        if (!cut_short_reported && was_cut_short(source)) {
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
    return job.options->all_pages ? every_page(job) : single_page(job);
}
