#include "command_line/options.h"

#include "command_line/region_size.h"
#include "common/messages.h"

#include <getopt.h>
#include <unistd.h>

#include <entrosplit/threshold.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

using entrosplit::max_threads;

namespace {

// Values of long options without a short one.
enum : int {
    option_version = 256,
    option_all_pages,
    option_dpi,
    option_max_pixels,
    option_max_total_pixels,
    option_timeout,
    option_auto_orient,
    option_strip,
    option_normalize_background,
    option_auto,
    option_keep_polarity,
    option_skip_bad_pages,
    option_output_dir,
    option_format,
    option_report,
};

constexpr const char* short_options = "+:ghj:o:v";
const option long_options[] = {
    {"all-pages", no_argument, nullptr, option_all_pages},
    {"auto", no_argument, nullptr, option_auto},
    {"auto-orient", no_argument, nullptr, option_auto_orient},
    {"dpi", required_argument, nullptr, option_dpi},
    {"help", no_argument, nullptr, 'h'},
    {"keep-polarity", no_argument, nullptr, option_keep_polarity},
    {"max-pixels", required_argument, nullptr, option_max_pixels},
    {"max-total-pixels", required_argument, nullptr, option_max_total_pixels},
    {"normalize-background", no_argument, nullptr, option_normalize_background},
    {"report", required_argument, nullptr, option_report},
    {"strip", no_argument, nullptr, option_strip},
    {"timeout", required_argument, nullptr, option_timeout},
    {"skip-bad-pages", no_argument, nullptr, option_skip_bad_pages},
    {"output", required_argument, nullptr, 'o'},
    {"output-dir", required_argument, nullptr, option_output_dir},
    // The abbreviations of --output that --output-dir would make ambiguous,
    // kept as they always were: getopt_long takes an exact name first.
    {"o", required_argument, nullptr, 'o'},
    {"ou", required_argument, nullptr, 'o'},
    {"out", required_argument, nullptr, 'o'},
    {"outp", required_argument, nullptr, 'o'},
    {"outpu", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, option_format},
    {"threads", required_argument, nullptr, 'j'},
    {"to-gray", no_argument, nullptr, 'g'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, option_version},
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number from low to high, and nothing else.
bool parse_number(const char* text, long long low, long long high, long long& value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// A whole decimal number that fits 64 bits, and nothing else.
bool parse_count(const char* text, unsigned long long& value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// Decimal seconds, digits with at most one point ("30", "0.5", ".5"),
// above 0 and at most max_timeout_seconds, and nothing else: no sign,
// exponent or hexadecimal, which strtod alone would take.
bool parse_seconds(const char* text, double& seconds) {
    size_t digits = 0;
    size_t points = 0;
    for (const char* c = text; *c; ++c) {
        if (*c >= '0' && *c <= '9') {
            ++digits;
        } else if (*c == '.') {
            ++points;
        } else {
            return false;
        }
    }
    if (digits == 0 || points > 1) {
        return false;
    }
    seconds = std::strtod(text, nullptr);
    return seconds > 0 && seconds <= static_cast<double>(max_timeout_seconds);
}

// The option getopt_long just refused, as the user wrote it.
std::string option_text(char** argv, int short_option) {
    const char* argument = argv[optind - 1];
    if (short_option == 0 || (argument[0] == '-' && argument[1] == '-')) {
        return argument;
    }
    return std::string{'-', static_cast<char>(short_option)};
}

// The file at path, or at the standard descriptor that "-" stands for.
bool status_of(const char* path, int standard_descriptor, struct stat& status) {
    return is_standard_stream(path) ? fstat(standard_descriptor, &status) == 0 : stat(path, &status) == 0;
}

// Whether the output is the input file itself, named through any link or
// given as a standard descriptor open on it (-o FILE with the file on
// standard input; -o - with standard output open on the input): the run
// would replace it with its result.
bool output_is_input(const run_options& options) {
    struct stat input;
    struct stat output;
    return status_of(options.input_path, STDIN_FILENO, input) &&
           status_of(options.output_path, STDOUT_FILENO, output) && S_ISREG(input.st_mode) &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// Whether path and the file at other (or the standard descriptor "-"
// stands for) are one file.
bool same_file(const char* path, int descriptor, const char* other, int other_descriptor) {
    struct stat one;
    struct stat two;
    return status_of(path, descriptor, one) && status_of(other, other_descriptor, two) &&
           one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

// Whether the report would be written into the input, or into the output
// (whose file the report's lines would then be lost with, or in).
bool report_clashes(const run_options& options) {
    const char* report = options.report_path;
    return same_file(report, STDOUT_FILENO, options.input_path, STDIN_FILENO) ||
           same_file(report, STDOUT_FILENO, options.output_path, STDOUT_FILENO) ||
           (!is_standard_stream(report) && std::string(report) == options.output_path);
}

}  // namespace

namespace {

// The value of an option that takes one, into options; false, having said
// why, when it is not one the option takes.
bool read_value(int option, const char* text, run_options& options) {
    long long value = 0;
    switch (option) {
        case 'o':
            options.output_path = text;
            options.output_named = true;
            return true;
        case option_output_dir:
            options.output_dir = text;
            return true;
        case option_format:
            options.output_extension = text;
            return true;
        case option_report:
            options.report_path = text;
            return true;
        case option_max_pixels:
            if (!parse_count(text, options.max_pixels)) {
                complain(bad_max_pixels_text, text);
                return false;
            }
            return true;
        case option_max_total_pixels:
            if (!parse_count(text, options.max_total_pixels)) {
                complain(bad_max_total_pixels_text, text);
                return false;
            }
            return true;
        case option_timeout:
            if (!parse_seconds(text, options.timeout_seconds)) {
                complain(bad_timeout_text, max_timeout_seconds, text);
                return false;
            }
            options.timeout_text = text;
            return true;
        case option_dpi:
            if (!parse_number(text, 1, max_dpi, value)) {
                complain(bad_dpi_text, max_dpi, text);
                return false;
            }
            options.dpi = static_cast<unsigned>(value);
            return true;
        default:  // 'j'
            if (!parse_number(text, 1, max_threads, value)) {
                complain(bad_threads_text, max_threads, text);
                return false;
            }
            options.threads = static_cast<int>(value);
            return true;
    }
}

// One option that getopt_long found, into options (--help and --version
// into help and version). command::run to read on; usage or invalid,
// having said why, to stop.
command read_option(int option, char** argv, run_options& options, bool& help, bool& version) {
    switch (option) {
        case 'h':
            help = true;
            return command::run;
        case option_version:
            version = true;
            return command::run;
        case option_all_pages:
            options.all_pages = true;
            return command::run;
        case 'g':
            options.to_gray = true;
            return command::run;
        case option_auto_orient:
            options.auto_orient = true;
            return command::run;
        case option_strip:
            options.strip = true;
            return command::run;
        case option_normalize_background:
            options.normalize_background = true;
            return command::run;
        case option_auto:
            options.auto_mode = true;
            return command::run;
        case option_keep_polarity:
            options.keep_polarity = true;
            return command::run;
        case option_skip_bad_pages:
            options.skip_bad_pages = true;
            return command::run;
        case 'v':
            options.verbose = true;
            return command::run;
        case 'o':
        case option_output_dir:
        case option_format:
        case option_report:
        case option_max_pixels:
        case option_max_total_pixels:
        case option_timeout:
        case option_dpi:
        case 'j':
            return read_value(option, optarg, options) ? command::run : command::invalid;
        case ':':
            complain(missing_value_text, option_text(argv, optopt).c_str());
            return command::usage;
        default:
            complain(unknown_option_text, option_text(argv, optopt).c_str());
            return command::usage;
    }
}

// Says that an argument after the input file was meant as an option,
// where one looks like it ("-v", "--dpi", not "-" or "-1"): nothing after
// the input file is one. Whether it said so.
bool say_options_after_input(int argc, char** argv) {
    for (int k = optind + 1; k < argc; ++k) {
        if (argv[k][0] == '-' && argv[k][1] != '\0' && (argv[k][1] < '0' || argv[k][1] > '9')) {
            complain("%s", options_after_input_text);
            return true;
        }
    }
    return false;
}

// The inputs of --output-dir, and the region size after them unless
// --auto; usage when there are none.
command read_batch_operands(int argc, char** argv, run_options& options) {
    const int inputs = argc - optind - (options.auto_mode ? 0 : 1);
    if (inputs < 1) {
        return command::usage;
    }
    options.inputs = argv + optind;
    options.input_count = inputs;
    if (!options.auto_mode) {
        options.region_size_text = argv[argc - 1];
        options.region_size = parse_region_size(options.region_size_text);
    }
    return command::batch;
}

// Says which operands are missing: input is the one given, if any.
void say_missing_operands(const char* input, bool auto_mode) {
    if (auto_mode) {
        complain("%s", no_input_text);
    } else if (input) {
        complain(no_region_size_text, input);
    } else {
        complain("%s", no_operands_text);
    }
}

// input_file and region_size, the operands after the options (input_file
// alone with --auto); usage, having said what is wrong where it can, when
// they are not those, invalid for a region size given to --auto.
command read_operands(int argc, char** argv, run_options& options) {
    if (options.output_dir) {
        return read_batch_operands(argc, argv, options);
    }
    if (options.output_extension) {
        complain("%s", format_without_output_dir_text);
        return command::invalid;
    }
    const int operands = options.auto_mode ? 1 : 2;
    if (options.auto_mode && argc - optind == 2) {
        complain(auto_region_size_text, argv[optind + 1]);
        if (!is_plain_region_size(argv[optind + 1])) {
            complain("%s", several_inputs_text);
        }
        return command::invalid;
    }
    if (argc - optind < operands) {
        say_missing_operands(argc - optind == 1 ? argv[optind] : nullptr, options.auto_mode);
        return command::usage;
    }
    if (argc - optind != operands) {
        // Several inputs are a batch's, which writes each under its own name.
        if (!say_options_after_input(argc, argv) && argc - optind > operands) {
            complain("%s", several_inputs_text);
        }
        return command::usage;
    }
    options.input_path = argv[optind];
    if (is_standard_stream(options.input_path) && isatty(STDIN_FILENO)) {
        complain("%s", terminal_input_text);
        return command::invalid;
    }
    if (!options.auto_mode) {
        options.region_size_text = argv[optind + 1];
        options.region_size = parse_region_size(options.region_size_text);
    }
    return command::run;
}

}  // namespace

bool check_output(run_options& options) {
    // Before its format: a name such as /proc/self/fd/3 has none, and is
    // refused for what it is.
    if (output_is_input(options)) {
        complain(output_is_input_text,
                 is_standard_stream(options.output_path) ? standard_output_text : options.output_path);
        return false;
    }
    const FREE_IMAGE_FORMAT format = output_format(options.output_path);
    options.output_format = format;
    if (format == FIF_UNKNOWN) {
        if (struct stat status; stat(options.output_path, &status) == 0 && S_ISDIR(status.st_mode)) {
            std::string inside = options.output_path;
            if (inside.back() != '/') {
                inside += '/';
            }
            complain(output_folder_text, options.output_path, (inside + "filtered.tif").c_str());
        } else {
            complain(output_format_text, options.output_path);
        }
        return false;
    }
    if (options.all_pages && format != FIF_TIFF) {
        complain(all_pages_format_text, options.output_path);
        return false;
    }
    if (options.report_path && is_standard_stream(options.report_path) &&
        is_standard_stream(options.output_path)) {
        complain("%s", report_and_image_on_stdout_text);
        return false;
    }
    if (options.report_path && report_clashes(options)) {
        complain(report_clash_text, options.report_path);
        return false;
    }
    // A TIFF is no text to show, as compressors know.
    if (is_standard_stream(options.output_path) && isatty(STDOUT_FILENO)) {
        complain("%s", terminal_output_text);
        return false;
    }
    return true;
}

command parse_command_line(int argc, char** argv, run_options& options) {
    opterr = 0;
    optind = 0;  // a full restart, should it be called again
    bool help = false;
    bool version = false;
    int option_index = 0;
    for (int got = 0; (got = getopt_long(argc, argv, short_options, long_options, &option_index)) != -1;) {
        const command read = read_option(got, argv, options, help, version);
        if (read != command::run) {
            return read;
        }
    }
    if (help) {
        return command::help;
    }
    if (version) {
        return command::version;
    }
    if (const command operands = read_operands(argc, argv, options); operands != command::run) {
        return operands;  // a batch's outputs are checked once their names are known
    }
    return check_output(options) ? command::run : command::invalid;
}

FREE_IMAGE_FORMAT output_format(const char* path) {
    if (is_standard_stream(path)) {
        return FIF_TIFF;
    }
    FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN && is_device(path)) {
        format = FIF_TIFF;
    }
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(format) ||
        !FreeImage_FIFSupportsExportBPP(format, 1)) {
        return FIF_UNKNOWN;
    }
    return format;
}

void print_help() {
    std::fputs(usage_line, stdout);
    std::printf(help_text, max_dpi, default_max_pixels, default_max_total_pixels, max_timeout_seconds,
                max_threads);
}
