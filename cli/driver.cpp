#include "driver.h"

#include "isolated_run.h"
#include "library_messages.h"
#include "load_image.h"
#include "region_size.h"
#include "save_output.h"
#include "threshold.h"
#include "tiff_messages.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* usage_line = "Usage : entrosplit <input_file> <region_size (int)>\n";
constexpr const char* output_path = "filtered.tif";

struct bitmap_deleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using bitmap_handle = std::unique_ptr<FIBITMAP, bitmap_deleter>;

bool is_option(const char* argument, const char* name) {
    return std::strcmp(argument, name) == 0;
}

int fail(const char* message, int status) {
    std::fprintf(stderr, "entrosplit: %s\n", message);
    return status;
}

struct image_run {
    const char* input_path;
    const char* region_size_text;
};

int run_image(void* context) {
    const auto* run = static_cast<const image_run*>(context);
    return process_image(run->input_path, run->region_size_text);
}

}  // namespace

int process_image(const char* input_path, const char* region_size_text) {
    // The load comes before the region size is even read, whatever its outcome.
    bitmap_handle image(load_image(input_path, 0));
    const int32_t region_size = parse_region_size(region_size_text);
    if (!image) {
        return exit_failed;
    }
    if (FreeImage_GetImageType(image.get()) != FIT_BITMAP || FreeImage_GetBPP(image.get()) != 8) {
        std::printf("%s\n", "Unsupported color mode.");
        return exit_failed;
    }
    // Negative sizes would run the window over billions of scan lines, and
    // sizes past 65535 overflow the window's area.
    if (region_size < min_region_size || region_size > max_region_size) {
        return fail("region size must be between 0 and 65535", exit_usage);
    }

    bitmap_handle result(threshold_entropy_2d(image.get(), region_size));
    if (!result) {
        return fail("not enough memory", exit_failed);
    }
    const FREE_IMAGE_FORMAT output_format = FreeImage_GetFIFFromFilename(output_path);
    if (output_format == FIF_UNKNOWN ||
        !save_output(output_format, result.get(), output_path, TIFF_DEFAULT)) {
        return fail("cannot write filtered.tif", exit_failed);
    }
    // Released before filtered.tif is replaced: should a decoder have damaged
    // memory, the crash comes here, with any earlier filtered.tif in place.
    result.reset();
    image.reset();
    if (!commit_output(output_path)) {
        return fail("cannot write filtered.tif", exit_failed);
    }
    return exit_written;
}

int run_driver(int argc, char** argv) {
    // Installed first, so that every library call of the run reports through it.
    FreeImage_SetOutputMessage(report_library_message);
    silence_unknown_tag_errors();

    if (argc == 2 && (is_option(argv[1], "--help") || is_option(argv[1], "-h"))) {
        std::fputs(usage_line, stdout);
        return exit_written;
    }
    if (argc == 2 && is_option(argv[1], "--version")) {
        std::printf("entrosplit %s\n", ENTROSPLIT_VERSION);
        return exit_written;
    }
    if (argc != 3) {
        std::fputs(usage_line, stdout);
        return exit_usage;
    }

    image_run run = {argv[1], argv[2]};
    return run_isolated(argv[1], run_image, &run);
}