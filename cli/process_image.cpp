#include "process_image.h"

#include "library_messages.h"
#include "load_image.h"
#include "messages.h"
#include "region_size.h"
#include "save_output.h"

#include <entrosplit/threshold.h>

#include <cstdio>

int process_image(const image_job& job) {
    // The load comes before the region size is even read, whatever its outcome.
    bitmap_handle image(load_image(job.input_path, 0));
    const int32_t region_size = parse_region_size(job.region_size_text);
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
        complain("%s", region_size_text);
        return exit_usage;
    }

    bitmap_handle result(threshold_entropy_2d(image.get(), region_size));
    if (!result) {
        complain("%s", no_memory_text);
        return exit_failed;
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
