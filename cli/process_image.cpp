#include "process_image.h"

#include "library_messages.h"
#include "load_image.h"
#include "messages.h"
#include "region_size.h"
#include "save_output.h"

#include <sched.h>

#include <entrosplit/threshold.h>

#include <algorithm>
#include <bit>
#include <cstdio>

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

}  // namespace

int process_image(const image_job& job) {
    const run_options& options = *job.options;
    // The load comes before the region size is even read, whatever its outcome.
    bitmap_handle image(load_image(options.input_path, 0));
    const int32_t region_size = parse_region_size(options.region_size_text);
    if (!image) {
        return exit_failed;
    }
    if (job.decoded) {
        job.decoded();
    }
    if (!is_supported_bitmap(image.get())) {
        std::fputs(unsupported_line, stdout);
        return exit_failed;
    }
    // Negative sizes would run the window over billions of scan lines, and
    // sizes past 65535 overflow the window's area.
    if (region_size < min_region_size || region_size > max_region_size) {
        complain("%s", region_size_refused_text);
        return exit_usage;
    }

    const int threads = options.threads > 0 ? options.threads : default_threads();
    threshold_pair chosen;
    bitmap_handle result(threshold_entropy_2d(image.get(), region_size, threads, &chosen));
    if (!result) {
        complain("%s", no_memory_text);
        return exit_failed;
    }
    if (options.verbose) {
        complain(verbose_text, options.input_path, chosen.gray_threshold, chosen.mean_threshold,
                 black_percent(result.get()));
    }
    const FREE_IMAGE_FORMAT output_format = FreeImage_GetFIFFromFilename("filtered.tif");
    const bool saved = output_format != FIF_UNKNOWN &&
                       save_output(output_format, result.get(), job.output_descriptor, TIFF_DEFAULT);
    finish_library_messages();
    if (!saved) {
        complain(cannot_write_text, job.output_name);
        return exit_failed;
    }
    // Should a decoder have damaged memory, the crash comes here, before the
    // result counts as written.
    result.reset();
    image.reset();
    return exit_written;
}
