#include "run_pages.h"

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
#include "pages_at_once.h"
#include "report/page_report.h"

#include <entrosplit/freeimage.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

using entrosplit::bitmap_handle;

namespace {

// What opening the input and each page's way to its result take of the
// run's options, made from them here alone.
input_settings input_settings_of(const run_options& options) {
    input_settings settings;
    settings.limits = {options.input_path, options.max_pixels, options.max_total_pixels, options.to_gray};
    settings.all_pages = options.all_pages;
    settings.skip_bad_pages = options.skip_bad_pages;
    return settings;
}

page_settings page_settings_of(const run_options& options) {
    page_settings settings;
    settings.input_path = options.input_path;
    settings.auto_mode = options.auto_mode;
    settings.keep_polarity = options.keep_polarity;
    settings.region_size = options.region_size;
    settings.threads = options.threads;
    settings.to_gray = options.to_gray;
    settings.auto_orient = options.auto_orient;
    settings.strip = options.strip;
    settings.normalize_background = options.normalize_background;
    settings.dpi = options.dpi;
    settings.verbose = options.verbose;
    settings.output_states_resolution = holds_resolution(options.output_format);
    return settings;
}

// Where the run's pages go, in the file the driver's process made: the one
// image in the output's format, written as soon as it is made; with
// --all-pages a multi-page TIFF, judged once every page is in.
struct run_output {
    const pages_job* job = nullptr;
    page_settings page;           // each page's way to its result
    tiff_pages* pages = nullptr;  // --all-pages
    // --all-pages: every page so far is in the file, and those whose input
    // states no resolution (from 1).
    bool written = false;
    std::vector<int> without_resolution;
    // In a process working on pages for the image process: the page's
    // outcome, its pixels encoded here to be added there.
    handed_page* handed = nullptr;
};

run_output start_output(const pages_job& job) {
    run_output output;
    output.job = &job;
    output.page = page_settings_of(*job.options);
    if (job.options->all_pages) {
        output.pages = start_tiff_pages(job.output_descriptor);
        output.written = output.pages != nullptr;
    }
    return output;
}

// Puts page k of the input's page_count (0: not known) into the output;
// returns the exit status.
int write_page(run_output& output, FIBITMAP* result, const page_metadata& metadata, int k, int page_count) {
    const pages_job& job = *output.job;
    if (job.options->all_pages) {
        if (!metadata.states_resolution) {
            output.without_resolution.push_back(k + 1);
            keep_invented_resolution(output.page, k + 1);
        }
        if (output.handed) {
            output.handed->thresholded = true;
            output.handed->metadata = metadata;
            output.handed->encoded = output.written && encode_tiff_page(result, output.handed->page);
            return exit_written;
        }
        output.written = output.written && add_tiff_page(output.pages, result, k, page_count, metadata);
        return exit_written;
    }
    if (!metadata.states_resolution) {
        say_invented_resolution(output.page, 0);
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
void report_decoded(const pages_job& job) {
    if (job.report_decoded) {
        job.report_decoded();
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
int threshold_input_page(const pages_job& job, page_source& input, int k, run_output& output,
                         page_report& report) {
    const run_options& options = *job.options;
    const int page_number = options.all_pages ? k + 1 : 0;
    if (input.unsupported_kind) {
        report_unsupported(output.page, page_number, input.unsupported_kind);
        return exit_failed;
    }
    // The size is checked before decoding where the header gave it.
    const bool size_known = input.size.width > 0;
    if (size_known && !output_holds(options, input.size.width, input.size.height)) {
        return exit_failed;
    }
    if (job.prepare_page_memory) {
        job.prepare_page_memory(page_memory_bytes(input.size));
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
        report_decoded(job);
    }
    // While it is held, a TIFF's page reads as the first of its file.
    page_metadata metadata = read_page_metadata(input.source, input.format, page.bitmap, page.index_in_file);
    int exit_status = exit_written;
    const bitmap_handle result =
        threshold_page(page.bitmap, output.page, page_number, metadata, exit_status, report.outcome);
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
int take_page(const pages_job& job, page_source& input, int k, run_output& output) {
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
    const pages_job& job = *output.job;
    if (exit_status == exit_written) {
        report_decoded(job);
    }
    const bool written = output.pages && finish_tiff_pages(output.pages) && output.written;
    finish_library_messages();
    if (exit_status != exit_written) {
        return exit_status;
    }
    // One line for a file none of whose pages has one.
    if (static_cast<int>(output.without_resolution.size()) == page_count) {
        say_invented_resolution(output.page, 0);
    } else {
        for (const int page_number : output.without_resolution) {
            say_invented_resolution(output.page, page_number);
        }
    }
    if (!written) {
        complain_cannot_write(job.output_name, job.output_descriptor < 0 ? job.output_error : 0);
        return exit_failed;
    }
    return exit_written;
}

// Pages at once: one process of the run's own a page, as many as the
// processors (a batch's input: its share of them) take at the threads each
// page's engine is given (-j, or one once the pages outnumber the
// processors), no more than the pages, and no more than fit together
// within --max-pixels, the most one page may hold, so that the pages at
// work take no more memory than one page at that limit would. A file read
// in place, not mapped, has one offset for all, so its pages go one at a
// time. 1: one after the other, here.
int pages_at_once(const run_options& options, const page_source& input, int& threads) {
    const uint64_t pixels = input.size.width * input.size.height;
    if (!options.all_pages || !input.paged || input.source.file || input.count < 2 || pixels == 0) {
        return 1;
    }
    const int cores = options.processors > 0 ? options.processors : usable_processors();
    threads = options.threads > 0 ? options.threads : std::max(1, cores / input.count);
    const int by_cores = std::min(input.count, std::max(1, cores / threads));
    return options.max_pixels == 0 ? by_cores
                                   : static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(by_cores),
                                                                         options.max_pixels / pixels));
}

struct pages_at_once_run {
    const pages_job* job;
    page_settings worker_page;  // the run's, with each page's engine threads
    page_source* input;
    run_output* output;
};

int work_on_page(void* context, int k, handed_page& page) {
    pages_at_once_run& run = *static_cast<pages_at_once_run*>(context);
    run.output->handed = &page;
    run.output->page = run.worker_page;
    const int left_out_before = run.input->pages_left_out;
    const int exit_status = take_page(*run.job, *run.input, k, *run.output);
    page.left_out = run.input->pages_left_out != left_out_before;
    return exit_status;
}

void start_page(void* context, int k) {
    show_progress(k + 1, static_cast<pages_at_once_run*>(context)->input->count);
}

int take_handed_page(void* context, int k, const handed_page& page) {
    pages_at_once_run& run = *static_cast<pages_at_once_run*>(context);
    run_output& output = *run.output;
    if (page.left_out) {
        ++run.input->pages_left_out;
    }
    if (page.thresholded) {
        if (!page.metadata.states_resolution) {
            output.without_resolution.push_back(k + 1);
        }
        output.written =
            output.written && page.encoded &&
            add_encoded_tiff_page(output.pages, page.page, k, document_page_count(*run.input), page.metadata);
    }
    return page.status;
}

// Every page through take_page, several at once where pages_at_once says
// so; false, with nothing done, where they are to go one after the other.
bool take_pages_at_once(const pages_job& job, page_source& input, run_output& output, int& exit_status) {
    int threads = 0;
    const int workers = pages_at_once(*job.options, input, threads);
    if (workers < 2) {
        return false;
    }
    pages_at_once_run run{&job, output.page, &input, &output};
    run.worker_page.threads = threads;
    const page_work work{input.count, work_on_page, start_page, take_handed_page, &run};
    return run_pages_at_once(work, workers, exit_status);
}

}  // namespace

int run_pages(const pages_job& job) {
    page_source input;
    const input_settings settings = input_settings_of(*job.options);
    if (!open_page_source(settings, job.runaway_action, input)) {
        return report_run_end(*job.options, exit_failed);
    }
    // Every page is checked and thresholded even when the output could not
    // be started, so that a bad page or region size is reported as always.
    run_output output = start_output(job);
    int exit_status = exit_written;
    if (!take_pages_at_once(job, input, output, exit_status)) {
        for (int k = 0; k < input.count && exit_status == exit_written; ++k) {
            exit_status = take_page(job, input, k, output);
        }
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
