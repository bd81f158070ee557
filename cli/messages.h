// Every text the program writes of its own, and its exit statuses, in one
// place: scripts depend on them, and the README's tables list them.
#pragma once

// Exit statuses, for scripts.
constexpr int exit_written = 0;  // the output was written
constexpr int exit_failed = 1;   // the input could not be processed or the output not written
constexpr int exit_usage = 2;    // wrong arguments, or a region size out of range

// On standard output, as scripts have always read them.
constexpr const char* usage_line = "Usage : entrosplit <input_file> <region_size (int)>\n";
constexpr const char* unsupported_line = "Unsupported color mode.\n";
// printf format; the argument is the input path.
constexpr const char* load_failed_line = "File \"%s\" not found.\n";
// printf format; the argument is the version.
constexpr const char* version_line = "entrosplit %s\n";
// After the usage line, for --help.
constexpr const char* help_text =
    "Thresholds input_file into filtered.tif. Options, before input_file:\n"
    "  -j, --threads N   use N threads, 1 to 256 (default: one per processor)\n"
    "  -v, --verbose     say which thresholds were chosen\n"
    "  -h, --help        show this help\n"
    "      --version     show the version\n"
    "Example: entrosplit -v -j 4 scan.png 3\n";

// On standard error, each after the prefix "entrosplit: ". Those with %s
// are printf formats.
constexpr const char* not_an_image_text = "cannot read \"%s\" as an image";
constexpr const char* region_size_refused_text = "region size must be between 0 and 65535";
constexpr const char* no_memory_text = "not enough memory";
constexpr const char* cannot_write_text = "cannot write %s";                     // the output's name
constexpr const char* library_crashed_text = "the image library crashed on %s";  // the input path
constexpr const char* cannot_start_text = "cannot start the image process: %s";  // the reason
constexpr const char* stdout_failed_text = "cannot write to standard output";
constexpr const char* unknown_option_text = "unknown option \"%s\"";
constexpr const char* missing_value_text = "option \"%s\" needs a value";
constexpr const char* bad_threads_text = "the thread count must be a whole number from 1 to 256, not \"%s\"";
// The input path, the chosen thresholds and the share of black pixels.
constexpr const char* verbose_text = "%s: gray threshold %u, mean threshold %u, black %.1f %%";
constexpr const char* dropped_messages_text = "%llu more TIFF library messages like these dropped";

// Writes "entrosplit: " and the formatted text as one line on standard error.
[[gnu::format(printf, 1, 2)]] void complain(const char* format, ...);
