// The command line: options first, then input_file and region_size.
#pragma once

#include "common/standard_stream.h"

#include <FreeImage.h>

#include <cstdint>

// The longest --timeout, in seconds: about eleven days.
constexpr long long max_timeout_seconds = 1000000;
// The highest --dpi.
constexpr unsigned max_dpi = 100000;
// The pixel limits' defaults: 2^30 for a page (about 32768 x 32768, above
// any page scan), sixteen such pages for all pages together.
constexpr unsigned long long default_max_pixels = 1ull << 30;
constexpr unsigned long long default_max_total_pixels = 1ull << 34;

struct run_options {
    const char* input_path = nullptr;        // "-": standard input
    const char* region_size_text = nullptr;  // as given, for messages
    // The region size as atoi reads it. Its range is checked, and a bad one
    // reported, only for an image that loads, after the colour mode: a run
    // that fails on its input has always said only that.
    int32_t region_size = 0;
    const char* output_path = "filtered.tif";  // "-": standard output
    // What the output is written as, from its name (output_format), once
    // the command line is read.
    FREE_IMAGE_FORMAT output_format = FIF_TIFF;
    bool all_pages = false;
    // With all_pages, pages that cannot be read are left out, not a failure.
    bool skip_bad_pages = false;
    bool to_gray = false;
    // Even out shadows and uneven light before thresholding.
    bool normalize_background = false;
    unsigned dpi = 0;  // 0: the input's resolution
    // Images of more pixels are refused before they are decoded; 0: none.
    unsigned long long max_pixels = default_max_pixels;
    // With all_pages, inputs whose pages have more pixels in all are
    // refused before any is decoded; 0: none.
    unsigned long long max_total_pixels = default_max_total_pixels;
    double timeout_seconds = 0;  // 0: none
    const char* timeout_text = nullptr;
    int threads = 0;  // 0: one per processor this process may run on
    // The processors the run may take: a batch's share of them for each
    // input; 0: every one this process may run on.
    int processors = 0;
    bool verbose = false;
    bool auto_orient = false;  // turn the pixels upright; else the orientation is kept as a tag
    bool strip = false;        // write none of the input's metadata
    // Settings found on each page itself, no region size; light print on a
    // dark ground comes out dark on white unless keep_polarity.
    bool auto_mode = false;
    bool keep_polarity = false;
    bool output_named = false;  // -o was given
    // A batch (command::batch): the inputs, each written into output_dir
    // under its own name with output_extension (null: "tif").
    const char* output_dir = nullptr;
    const char* output_extension = nullptr;
    char** inputs = nullptr;
    int input_count = 0;
    // Where each page's line of the report goes, appended; null: no report.
    const char* report_path = nullptr;  // "-": standard output
};

// The format an output of this name is written in: from its extension, or
// TIFF for standard output and for a device without one; FIF_UNKNOWN when
// FreeImage cannot write it at 1 bit per pixel.
FREE_IMAGE_FORMAT output_format(const char* path);

// usage: the wrong number of arguments, an unknown option or one without its
// value, all answered with the usage line; invalid: a value or an output
// name that cannot be used; batch: --output-dir, its inputs not yet checked.
enum class command { run, help, version, usage, invalid, batch };

// Reads argv in GNU style: options are recognised only before input_file
// (and with --auto input_file is the only operand)
// ("-" is standard input, not an option), "--" ends them, long options take
// "--name value" or "--name=value". Fills options for command::run; for
// an unknown option, one without its value and command::invalid, has said
// why on standard error. An output whose name
// gives no format FreeImage writes at 1 bit, or one that is not a TIFF with
// all_pages, is refused here, before anything is read.
command parse_command_line(int argc, char** argv, run_options& options);

// The output of options, and its format from its name, into options; false,
// having said why, when it cannot be written.
bool check_output(run_options& options);

// The usage line, then one line per option.
void print_help();
