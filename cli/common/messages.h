// Every text the program writes of its own, in one place: scripts depend
// on them, and the README's message table lists them. Where it says what
// the engine says of a status, the words are the engine's (status_text).
#pragma once

#include <entrosplit/threshold.h>

#include <cstdio>
#include <string>

// On standard output, as scripts have always read them; on standard error
// when standard output carries the image (text_output below).
constexpr const char* usage_line = "Usage : entrosplit <input_file> <region_size (int)>\n";
constexpr const char* unsupported_line = "Unsupported color mode.\n";
// printf format; the argument is the input path.
constexpr const char* load_failed_line = "File \"%s\" not found.\n";
// printf format; the argument is the version.
constexpr const char* version_line = "entrosplit %s\n";
// After the usage line, for --help: a printf format, the limits filled in
// from their constants (print_help).
constexpr const char* help_text =
    "Thresholds input_file (- for standard input) into filtered.tif. Options, before input_file:\n"
    "  -o, --output FILE  write FILE instead, in the format of its extension; - for a TIFF on standard "
    "output\n"
    "      --output-dir DIR  with several inputs (input_file ... [region_size]): write each as\n"
    "                     DIR/NAME.tif, NAME its file name without its extension, several at once\n"
    "      --format EXT   with --output-dir, write each as DIR/NAME.EXT, in the format EXT names\n"
    "      --all-pages    threshold every page of a multi-page input into one multi-page TIFF\n"
    "      --skip-bad-pages  with --all-pages, leave out pages that cannot be read instead of failing\n"
    "  -g, --to-gray      convert any image to 8-bit gray first (colour, 16-bit, palette, 1-bit, alpha)\n"
    "      --auto         find the settings on each page itself: no region size; any page, blank or\n"
    "                     light on dark too\n"
    "      --keep-polarity  with --auto, keep light print on a dark ground light\n"
    "      --normalize-background  even out shadows and uneven light first (tiles of 1/6 inch)\n"
    "      --dpi N        write N dots per inch, 1 to %u, whatever the input says\n"
    "      --auto-orient  turn the pixels upright as the input's orientation says\n"
    "      --strip        keep none of the input's metadata (orientation, text tags, XMP, IPTC)\n"
    "      --max-pixels N refuse images of more than N pixels (default %llu; 0: no limit)\n"
    "      --max-total-pixels N  with --all-pages, refuse inputs of more than N pixels in all pages\n"
    "                     (default %llu; 0: no limit)\n"
    "      --timeout S    end a run that takes more than S seconds (at most %lld)\n"
    "  -j, --threads N    use N threads, 1 to %d (default: one per processor); with --output-dir,\n"
    "                     for each input (default: the processors shared out among them)\n"
    "  -v, --verbose      say which thresholds were chosen\n"
    "      --report FILE  append one JSON line for each page to FILE; - for standard output\n"
    "  -h, --help         show this help\n"
    "      --version      show the version\n"
    "Examples, one for each option:\n"
    "  entrosplit --auto scan.png\n"
    "  entrosplit --auto --keep-polarity negative.png\n"
    "  entrosplit -o out/page1.png scan.png 15\n"
    "  entrosplit --output-dir out scans/*.png 15\n"
    "  entrosplit --auto --output-dir out --format png scans/*.png\n"
    "  entrosplit -o - - 15 < scan.png > page.tif\n"
    "  entrosplit --all-pages -o book-bw.tif book.tif 15\n"
    "  entrosplit --all-pages --skip-bad-pages -o book-bw.tif damaged-book.tif 15\n"
    "  entrosplit -g scan.jpg 15\n"
    "  entrosplit --normalize-background --dpi 300 book-page.png 3\n"
    "  entrosplit --dpi 300 scan.png 15\n"
    "  entrosplit --auto-orient photo.jpg 15\n"
    "  entrosplit --strip scan.tif 15\n"
    "  entrosplit --max-pixels 0 huge-map.tif 15\n"
    "  entrosplit --all-pages --max-total-pixels 0 -o atlas-bw.tif atlas.tif 15\n"
    "  entrosplit --timeout 30 upload.png 15\n"
    "  entrosplit -j 2 scan.png 15\n"
    "  entrosplit -v scan.png 15\n"
    "  entrosplit --all-pages --report book.jsonl -o book-bw.tif book.tif 15\n";

// The frame of a FreeImage message: before it, the format's name and
// " Format", the message, after it.
constexpr const char* frame_start = "\n*** ";
constexpr const char* frame_format_line = "%s Format\n";  // the format's name, or "(null)"
constexpr const char* frame_end = " ***\n";
// What FreeImage says of a file it cannot open, said for it now that it
// reads through the program's own callbacks. The argument is the path.
constexpr const char* open_failed_message = "FreeImage_Load: failed to open file %s";
// What FreeImage's TIFF decoder says of an image it returns although a strip
// of it did not decode, damaged or cut short, its rows left unfilled.
constexpr const char* incomplete_tiff_message =
    "Warning: parsing error. Image may be incomplete or contain invalid data !";
// What libjpeg says, through FreeImage, of a file that ends before its
// image does; the decoder fills in the rest.
constexpr const char* premature_jpeg_end_message = "Premature end of JPEG file";

// On standard error, each after the prefix. Those with %s are printf
// formats.
constexpr const char* message_prefix = "entrosplit: ";
constexpr const char* tiff_warning_text = "Warning, ";  // before a libtiff warning, as libtiff writes it
constexpr const char* page_name_text =
    "%s page %d";  // an input's page in messages: the path, the page from 1
constexpr const char* standard_output_name = "to standard output";  // the output -, after "cannot write "
constexpr const char* not_an_image_text = "cannot read \"%s\" as an image";
constexpr const char* folder_input_text =
    "%s is a folder, not an image; name an image file in it";  // the input
// Nobody types an image: a run reading a terminal would wait in silence.
constexpr const char* terminal_input_text =
    "standard input is a terminal; redirect an image into it, or name the file instead of -";
// The input path, twice.
constexpr const char* pdf_input_text =
    "%s is a PDF; render its pages first (pdftoppm -r 300 -gray %s page), or use the OCRmyPDF plugin";
// The input, the region size as read, the smallest and largest; for a
// batch, whose inputs share it, without an input.
constexpr const char* region_size_refused_text =
    "%s: region size %d is out of range: it must be between %d and %d";
constexpr const char* batch_region_size_refused_text =
    "region size %d is out of range: it must be between %d and %d";
// Region-size text that is not a plain number: the text, what it was read
// as, and, for 0, what that means.
constexpr const char* region_size_read_as_text = "region size \"%s\" read as %d%s";
constexpr const char* region_size_zero_text = ": every pixel comes out white";
// After region_size_zero_text, of text that names a file rather than a
// number (the habit of "convert IN OUT"): the text, then the command meant.
constexpr const char* region_size_output_hint_text = "; did you mean -o %s? (%s)";
// A region size given with --auto: the text given.
constexpr const char* auto_region_size_text = "--auto finds the region size itself; leave out \"%s\"";
// Before the usage line, when operands are missing: without --auto, the
// region size (after the input, for the second) or both; with it, the input.
constexpr const char* no_operands_text =
    "no input file and no region size (--auto needs no region size); see entrosplit --help";
constexpr const char* no_region_size_text = "%s: no region size (--auto needs none); see entrosplit --help";
constexpr const char* no_input_text = "no input file; see entrosplit --help";
// Before the usage line, when an argument after the input file is an option.
constexpr const char* options_after_input_text = "options go before INPUT_FILE";
// The engine's words, said for any lack of memory.
constexpr const char* no_memory_text = entrosplit::status_text(entrosplit::status::out_of_memory);
constexpr const char* cannot_write_text = "cannot write %s";             // the output's name
constexpr const char* cannot_write_reason_text = "cannot write %s: %s";  // the output's name, the reason
constexpr const char* terminal_output_text =
    "standard output is a terminal; redirect it or name a file with -o";
constexpr const char* library_crashed_text = "the image library crashed on %s";  // the input path
constexpr const char* cannot_start_text = "cannot start the image process: %s";  // the reason
// SIGKILL from outside, which is what the kernel's out-of-memory killer sends.
constexpr const char* child_killed_text = "the image process was killed (out of memory?)";
constexpr const char* stdout_failed_text = "cannot write to standard output";
constexpr const char* output_is_input_text = "%s is the input file; name another output";  // the output
constexpr const char* standard_output_text = "standard output";  // the output -, as the subject of a message
// A FIFO output with no reader yet, said once when it has had none for a second.
constexpr const char* waiting_for_reader_text = "waiting for a reader of %s";
// The file standard output's image is held in first, after "cannot write ":
// the directory ($TMPDIR).
constexpr const char* temporary_file_name = "the temporary file in %s (TMPDIR)";
// Where standard output's file is made first ($TMPDIR), and why it cannot be.
constexpr const char* no_temporary_file_text = "cannot make a temporary file in %s (TMPDIR): %s";
constexpr const char* unknown_option_text = "unknown option \"%s\"";
constexpr const char* missing_value_text = "option \"%s\" needs a value";
// The largest resolution, then the value given.
constexpr const char* bad_dpi_text = "the resolution must be a whole number from 1 to %u, not \"%s\"";
constexpr const char* output_format_text =
    "cannot write %s: no 1-bit image format for its name";                                     // the output
constexpr const char* all_pages_format_text = "--all-pages writes a multi-page TIFF, not %s";  // the output
// An output that is a folder: its name, then a file in it.
constexpr const char* output_folder_text = "cannot write %s: it is a folder; name a file in it (-o %s)";
// After "cannot write OUTPUT: ", for an output whose format no page can be
// written in.
constexpr const char* jpeg_xr_unwritable_reason = "the image library cannot write JPEG XR";
// The output, the smallest and largest side, the page's width and height.
constexpr const char* icon_size_text =
    "cannot write %s: an icon is square, %u to %u pixels a side, not %llu x %llu";
// The input (or its page).
constexpr const char* no_resolution_text = "%s has no resolution; the output says 72 dpi (--dpi N sets it)";
constexpr const char* page_count_text =
    "%s has %d pages; only the first was thresholded (--all-pages for every page)";
constexpr const char* page_unsupported_text = "%s page %d is not an 8-bit bitmap";  // the input, the page
constexpr const char* page_load_failed_text = "%s page %d cannot be decoded";       // the input, the page
// A page whose directory or pixels the file does not hold: the input, the
// page, why (one of the reasons below). With --skip-bad-pages the page is
// left out instead, and the run goes on.
constexpr const char* page_unreadable_text = "%s page %d cannot be read: %s";
constexpr const char* page_left_out_text = "%s page %d left out: %s";
constexpr const char* directory_past_end_reason = "its directory lies past the end of the file";
constexpr const char* directory_cut_short_reason = "its directory runs past the end of the file";
constexpr const char* damaged_pixels_reason = "its pixel data is damaged or cut short";
constexpr const char* undecodable_reason = "it cannot be decoded";  // left out only
// A single image whose chain of pages ends in a page lost: the input, the
// pages before it.
constexpr const char* readable_page_count_text =
    "%s has %d readable pages; only the first was thresholded (--all-pages for every page)";
// After "Unsupported color mode.": the input (or its page) and what it is,
// one of the kinds below.
constexpr const char* colour_kind_text = "%s is %s; -g (--to-gray) converts it to 8-bit gray";
constexpr const char* kind_1_bit = "1-bit";
constexpr const char* kind_4_bit = "4-bit";
constexpr const char* kind_16_bit_colour = "16-bit colour";
constexpr const char* kind_24_bit_colour = "24-bit colour";
constexpr const char* kind_32_bit_colour = "32-bit colour";
constexpr const char* kind_8_bit_gray_alpha = "8-bit gray with alpha";
constexpr const char* kind_16_bit_gray_alpha = "16-bit gray with alpha";
constexpr const char* kind_48_bit_colour = "48-bit colour";
constexpr const char* kind_64_bit_colour = "64-bit colour";
constexpr const char* kind_16_bit_gray = "16-bit gray";
constexpr const char* kind_16_bit_signed_gray = "16-bit signed gray";
constexpr const char* kind_32_bit_gray = "32-bit gray";
constexpr const char* kind_32_bit_signed_gray = "32-bit signed gray";
constexpr const char* kind_float_gray = "32-bit floating-point gray";
constexpr const char* kind_double_gray = "64-bit floating-point gray";
constexpr const char* kind_float_colour = "floating-point colour";
constexpr const char* kind_complex = "complex-valued";
// The engine's words for what it does not read.
constexpr const char* kind_other = entrosplit::status_text(entrosplit::status::unsupported_bitmap);
constexpr const char* input_too_large_text = "%s is more than %llu bytes";  // standard input's bound
constexpr const char* size_refused_text =
    "%s: %llu x %llu pixels is more than the limit of %llu (--max-pixels)";
constexpr const char* cut_short_text =
    "%s is cut short; the decoder filled in the rest of the image";  // the input path
// The input path.
constexpr const char* decode_no_memory_text =
    "%s: not enough memory to decode it; the file is probably damaged";
constexpr const char* decode_overrun_text =  // the input path, the budget in seconds
    "decoding %s took more than %llu seconds of processor time; the file is probably damaged";
// The input, the limit as given, then "second" or "seconds".
constexpr const char* timeout_text = "%s took more than %s %s (--timeout)";
constexpr const char* bad_max_pixels_text = "the pixel limit must be a whole number, 0 for none, not \"%s\"";
// The input (or its page), its size, the bytes its conversion needs, the budget.
constexpr const char* conversion_refused_text =
    "%s: converting %llu x %llu pixels to gray needs %llu bytes, more than the %llu that --max-pixels allows";
constexpr const char* bad_max_total_pixels_text =
    "the total pixel limit must be a whole number, 0 for none, not \"%s\"";
// The input, the sum over all its frames, the limit.
constexpr const char* total_all_refused_text =
    "%s: %llu pixels in all pages is more than the limit of %llu for all pages (--max-total-pixels)";
// The input, the page at which the sum passed the limit, the sum so far, the limit.
constexpr const char* total_refused_text =
    "%s: %llu pixels up to page %d is more than the limit of %llu for all pages (--max-total-pixels)";
// The largest limit, then the value given.
constexpr const char* bad_timeout_text =
    "the time limit must be a number of seconds above 0 and at most %lld, not \"%s\"";
// The most threads, then the value given.
constexpr const char* bad_threads_text = "the thread count must be a whole number from 1 to %d, not \"%s\"";
// The input path, the chosen thresholds and the share of black pixels.
constexpr const char* verbose_text = "%s: gray threshold %u, mean threshold %u, black %.1f %%";
// --auto's -v: the input (or its page), what it found, the pair that
// filled wide strokes and the share of black pixels.
constexpr const char* verbose_auto_text =
    "%s: --auto: %s; gray threshold %u, mean threshold %u, black %.1f %%";
// What --auto found, for verbose_auto_text: the edge pixels and their least contrast.
constexpr const char* auto_strokes_text = "strokes found by %llu edge pixels of contrast above %u";
constexpr const char* auto_negative_text =
    "light print on a dark ground, written dark on white (--keep-polarity keeps it); strokes found by "
    "%llu edge pixels of contrast above %u";
constexpr const char* auto_kept_negative_text =
    "light print on a dark ground, kept so (--keep-polarity); strokes found by %llu edge pixels of contrast "
    "above %u";
constexpr const char* auto_blank_text = "a blank page: nothing stands out of the paper's noise";
// A result of the region size that is mostly black: the input (or its
// page), the share of black pixels.
constexpr const char* mostly_black_text =
    "%s came out %.1f %% black: a blank page, or paper darker in places than its ink? --auto reads such "
    "pages";
// --report - with -o -.
constexpr const char* report_and_image_on_stdout_text =
    "--report - and -o - would both write standard output; name a file for one";
// A report that would be written into the input or the output: the report.
constexpr const char* report_clash_text = "--report %s names the input or the output; name another file";
// How far a run of many pages has come (progress.h): the page, of how many.
constexpr const char* progress_text = "page %d of %d";
// The count, then "message" or "messages".
constexpr const char* dropped_messages_text = "%llu more TIFF library %s like these dropped";

// A batch (--output-dir). Before the usage line, for more than one input
// without it.
constexpr const char* several_inputs_text =
    "several inputs need --output-dir DIR, where each is written under its own name";
constexpr const char* format_without_output_dir_text =
    "--format goes with --output-dir; -o FILE names its format";
constexpr const char* output_dir_and_output_text = "--output-dir and -o exclude each other";
constexpr const char* bad_output_dir_text = "--output-dir %s: %s";  // the folder, the reason
constexpr const char* not_a_folder_reason = "not a folder";
constexpr const char* bad_format_text = "--format %s: no 1-bit image format of that name";  // the extension
constexpr const char* batch_standard_input_text =
    "- (standard input) has no name to write under; use -o FILE";
// Two inputs, then the output both would be written to.
constexpr const char* same_output_name_text = "\"%s\" and \"%s\" would both be written to %s";
// The input, the output not written.
constexpr const char* batch_failed_text = "%s failed; %s not written";
// The outputs written, the inputs, the failures.
constexpr const char* batch_summary_text = "%d of %d written; %d failed";

// Where the texts meant for standard output go, which scripts read: the
// usage line, the load and colour-mode lines and the library's framed
// messages. Standard output, or standard error once
// send_text_to_standard_error has been called (-o -, when standard output
// carries the image).
FILE* text_output();
void send_text_to_standard_error();

// The text printf would write, as a string, whatever its length.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

// The input, or its page (page_number from 1; 0: the input as a whole), as
// messages name it.
std::string page_name(const char* input_path, int page_number);

// Says that the input could not be loaded, as the program has always said
// it whatever the reason: File "PATH" not found. on the text output.
void report_failed_load(const char* input_path);

// Writes "entrosplit: " and the formatted text as one line on standard error.
[[gnu::format(printf, 1, 2)]] void complain(const char* format, ...);
// The same of a result still written that may not be what was wanted: a
// warning in the page's report line (said_lines.h).
[[gnu::format(printf, 1, 2)]] void warn(const char* format, ...);
// The same of what was done, as -v says it: kept out of the report, which
// says it in its own fields.
[[gnu::format(printf, 1, 2)]] void inform(const char* format, ...);

// Says that output_name could not be written, with the system's reason
// (an errno value) where there is one, 0 where there is none.
void complain_cannot_write(const char* output_name, int error);
