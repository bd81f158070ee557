#include "process_image.h"

#include "common/exit_status.h"
#include "common/library_messages.h"
#include "common/messages.h"
#include "common/progress.h"
#include "input/page_source.h"
#include "input/read_page_metadata.h"
#include "input/size_policy.h"
#include "output/save_output.h"
#include "output/tiff_pages.h"
#include "page/threshold_page.h"
#include "report/page_report.h"

#include <entrosplit/freeimage.h>

#include <cerrno>
#include <chrono>
#include <vector>

using entrosplit::bitmap_handle;

namespace {

// Where the run's pages go, in the file the driver's process made: the one
// image in the output's format, written as soon as it is made; with
// --all-pages a multi-page TIFF, judged once every page is in.
struct run_output {
    const image_job* job = nullptr;
    tiff_pages* pages = nullptr;  // --all-pages
    // --all-pages: every page so far is in the file, and those whose input
    // states no resolution (from 1).
    bool written = false;
    std::vector<int> without_resolution;
};

run_output start_output(const image_job& job) {
    run_output output;
    output.job = &job;
    if (job.options->all_pages) {
        output.pages = start_tiff_pages(job.output_descriptor);
        output.written = output.pages != nullptr;
    }
    return output;
}

// Puts page k of the input's page_count (0: not known) into the output;
// returns the exit status.
int write_page(run_output& output, FIBITMAP* result, const page_metadata& metadata, int k, int page_count) {
    const image_job& job = *output.job;
    if (job.options->all_pages) {
        if (!metadata.states_resolution) {
            output.without_resolution.push_back(k + 1);
            keep_invented_resolution(*job.options, k + 1);
        }
        output.written = output.written && add_tiff_page(output.pages, result, k, page_count, metadata);
        return exit_written;
    }
    if (!metadata.states_resolution) {
        say_invented_resolution(*job.options, 0);
    }
    const bool saved =
        save_output(job.options->output_format, result, job.output_descriptor, TIFF_DEFAULT, metadata);
    const int save_error = errno;
    finish_library_messages();
    if (!saved) {
        complain_cannot_write(job.output_name, job.output_descriptor < 0 ? job.output_error : save_error);
        return exit_failed;
    }
    return exit_written;
}

// Tells the driver's process that the input is decoded, so that a crash
// after it is the library's, not a failed load: a single image as soon as
// it loads, the pages of --all-pages once all of them are through.
void say_decoded(const image_job& job) {
    if (job.decoded) {
        job.decoded();
    }
}

// Whether the output's format holds a page of this size; false, having said
// why, when it does not.
bool output_holds(const run_options& options, unsigned long long width, unsigned long long height) {
    if (holds_page_size(options.output_format, width, height)) {
        return true;
    }
    complain(icon_size_text, options.output_path, min_icon_side, max_icon_side, width, height);
    return false;
}

// Page k of the input, decoded, thresholded and put into the output, and
// what became of it into report; returns the exit status.
int threshold_input_page(const image_job& job, page_source& input, int k, run_output& output,
                         page_report& report) {
    const run_options& options = *job.options;
    const int page_number = options.all_pages ? k + 1 : 0;
    if (input.unsupported_kind) {
        report_unsupported(options, page_number, input.unsupported_kind);
        return exit_failed;
    }
    // The size is checked before decoding where the header gave it.
    const bool size_known = input.size.width > 0;
    if (size_known && !output_holds(options, input.size.width, input.size.height)) {
        return exit_failed;
    }
    if (job.decoding) {
        job.decoding(page_memory_bytes(input.size));
    }
    page_bitmap page = decode_page(input, k);
    if (!page.bitmap) {
        return page.left_out ? exit_written : exit_failed;
    }
    if (!size_known &&
        !output_holds(options, FreeImage_GetWidth(page.bitmap), FreeImage_GetHeight(page.bitmap))) {
        release_decoded_page(input, page);
        return exit_failed;
    }
    if (!options.all_pages) {
        say_decoded(job);
    }
    // While it is held, a TIFF's page reads as the first of its file.
    page_metadata metadata = read_page_metadata(input.source, input.format, page.bitmap, page.index_in_file);
    int exit_status = exit_written;
    const bitmap_handle result =
        threshold_page(page.bitmap, options, page_number, metadata, exit_status, report.outcome);
    release_decoded_page(input, page);
    if (!result) {
        return exit_status;
    }
    exit_status = write_page(output, result.get(), metadata, k, document_page_count(input));
    report.done = exit_status == exit_written;
    report.width = FreeImage_GetWidth(result.get());
    report.height = FreeImage_GetHeight(result.get());
    return exit_status;
}

// Page k through threshold_input_page, on the progress line while it is
// at work and in its report line once done; returns the exit status.
int take_page(const image_job& job, page_source& input, int k, run_output& output) {
    show_progress(k + 1, input.count);
    start_report_line();
    const auto start = std::chrono::steady_clock::now();
    page_report report = report_of(*job.options, k + 1);
    const int exit_status = threshold_input_page(job, input, k, output, report);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return write_report(report) ? exit_status : exit_failed;
}

// A single image's run, once its page is written: the other pages it has
// are counted, as a reminder of --all-pages.
int finish_single_image(page_source& input) {
    say_other_pages(input);
    return exit_written;
}

// The multi-page TIFF of page_count pages finished, whatever became of
// them, and what could not be said before every page was through.
int finish_every_page(run_output& output, int page_count, int exit_status) {
    const image_job& job = *output.job;
    if (exit_status == exit_written) {
        say_decoded(job);
    }
    const bool written = output.pages && finish_tiff_pages(output.pages) && output.written;
    finish_library_messages();
    if (exit_status != exit_written) {
        return exit_status;
    }
    // One line for a file none of whose pages has one.
    if (static_cast<int>(output.without_resolution.size()) == page_count) {
        say_invented_resolution(*job.options, 0);
    } else {
        for (const int page_number : output.without_resolution) {
            say_invented_resolution(*job.options, page_number);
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
    page_source input;
    if (!open_page_source(*job.options, job.runaway_action, input)) {
        return report_run_end(*job.options, exit_failed);
    }
    // Every page is checked and thresholded even when the output could not
    // be started, so that a bad page or region size is reported as always.
    run_output output = start_output(job);
    int exit_status = exit_written;
    for (int k = 0; k < input.count && exit_status == exit_written; ++k) {
        exit_status = take_page(job, input, k, output);
    }
    if (job.options->all_pages) {
        // A page that failed the run has said so in its own line.
        const bool pages_through = exit_status == exit_written;
        if (pages_through && !every_page_through(input)) {
            exit_status = exit_failed;
        }
        const int finished = finish_every_page(output, input.count - input.pages_left_out, exit_status);
        return pages_through ? report_run_end(*job.options, finished) : finished;
    }
    return exit_status == exit_written ? finish_single_image(input) : exit_status;
}
