#include "driver.h"

#include "batch.h"
#include "command_line/options.h"
#include "command_line/region_size.h"
#include "common/deadline.h"
#include "common/exit_status.h"
#include "common/library_messages.h"
#include "common/messages.h"
#include "common/progress.h"
#include "image_process.h"
#include "output/pending_output.h"
#include "output/save_output.h"
#include "report/page_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int timed_out(const run_options& options) {
    complain(timeout_text, options.input_path, options.timeout_text,
             options.timeout_seconds == 1 ? "second" : "seconds");
    return exit_failed;
}

// Puts the image process's result in place, by the deadline of --timeout.
int commit_output(const run_options& options, pending_output& pending, deadline_clock::time_point deadline,
                  bool& stdout_failed) {
    switch (commit_pending_output(pending, deadline)) {
        case commit_result::committed:
            return exit_written;
        case commit_result::timed_out:
            return timed_out(options);
        case commit_result::failed:
            break;
    }
    complain_cannot_write(output_name(pending), errno);
    stdout_failed = stdout_failed || pending.to_standard_output;
    return exit_failed;
}

// A crash of the image process: before the input was decoded a failed
// load, after it the library's.
int report_crash(const run_options& options, child_end crash) {
    if (crash == child_end::load_crashed) {
        report_failed_load(options.input_path);
    } else {
        complain(library_crashed_text, options.input_path);
    }
    return exit_failed;
}

// Says what became of an image process that did not write the output, and
// returns the run's exit status.
int report_child_end(const run_options& options, const child_verdict& verdict) {
    switch (verdict.end) {
        case child_end::written:
        case child_end::exited:
            return verdict.status;
        case child_end::timed_out:
            return timed_out(options);
        case child_end::not_started:
            complain(cannot_start_text, std::strerror(verdict.error));
            return exit_failed;
        case child_end::killed:
            complain("%s", child_killed_text);
            return exit_failed;
        case child_end::interrupted:
            // Stopped from outside: end the same way. Should the signal not
            // end this process, the run failed as a crash would have.
            std::signal(verdict.signal_number, SIG_DFL);
            std::raise(verdict.signal_number);
            return report_crash(options, verdict.unless_ended);
        case child_end::load_crashed:
        case child_end::crashed:
            break;
    }
    return report_crash(options, verdict.end);
}

// The image process makes the result; this one owns the file it goes into
// and reports what became of that process.
int run_in_image_process(const run_options& options, bool& stdout_failed) {
    const deadline_clock::time_point deadline = deadline_after(options.timeout_seconds);
    // Should a named file not be made, the image process finds nowhere to
    // write and says so when it comes to the save, after whatever is wrong
    // with the input. Standard output's file goes to a directory the user
    // may not think of: that is said at once.
    pending_output pending;
    const int descriptor = create_pending_output(options.output_path, pending);
    if (descriptor < 0 && in_temporary_directory(pending)) {
        complain(no_temporary_file_text, standard_output_directory(), std::strerror(pending.error));
        return report_run_end(options, exit_failed);
    }
    const std::string written_name = pending_file_name(pending);
    pages_job job = {
        .options = &options,
        .output_name = written_name.c_str(),
        .output_descriptor = descriptor,
        .output_error = pending.error,
        .prepare_page_memory = prepare_page_memory,
        .report_decoded = report_decoded,
        .runaway_action = nullptr,
    };
    start_report_line();
    const child_verdict verdict =
        classify_child_end(run_isolated(image_process_main, &job, options.timeout_seconds));
    stdout_failed = verdict.stdout_failed;
    if (verdict.end == child_end::written) {
        return report_run_end(options, commit_output(options, pending, deadline, stdout_failed));
    }
    discard_pending_output(pending);
    // Ended from outside, the image process may have left its progress
    // line, and has said nothing of its end in the report.
    if (verdict.end == child_end::exited) {
        return report_child_end(options, verdict);
    }
    clear_progress_left_behind();
    return report_run_end(options, report_child_end(options, verdict));
}

// A write error on standard output fails the run, once everything else is
// done.
int finish_with_standard_output(int status, bool stdout_failed) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (!stdout_failed) {
            complain("%s", stdout_failed_text);
        }
        stdout_failed = true;
    }
    return stdout_failed && status == exit_written ? exit_failed : status;
}

// The report --report asks for, opened once for every input of the run;
// false, having said why, when it cannot be.
bool open_asked_report(const run_options& options) {
    return !options.report_path || open_report(options.report_path);
}

// A closed standard descriptor would be taken by the next file opened, the
// output among them, which would then receive the program's text. Each is
// put on /dev/null, open the wrong way round, so that reading standard input
// or writing standard output or error still fails as on a closed descriptor.
void occupy_closed_standard_descriptors() {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (opened >= 0 && opened != descriptor) {
                dup2(opened, descriptor);
                close(opened);
            }
        }
    }
}

}  // namespace

int run_driver(int argc, char** argv) {
    occupy_closed_standard_descriptors();
    // Installed first, so that every library call of the run reports through it.
    install_library_message_handlers();
    // A closed standard output is a failed write, reported at the end.
    std::signal(SIGPIPE, SIG_IGN);

    run_options options;
    const command parsed = parse_command_line(argc, argv, options);
    // Standard output carries the image and nothing else: the texts meant
    // for it, from the usage line on, go to standard error.
    if (is_standard_stream(options.output_path) ||
        (options.report_path && is_standard_stream(options.report_path))) {
        send_text_to_standard_error();
    }
    switch (parsed) {
        case command::help:
            print_help();
            return finish_with_standard_output(exit_written, false);
        case command::version:
            std::printf(version_line, ENTROSPLIT_VERSION);
            return finish_with_standard_output(exit_written, false);
        case command::usage:
            std::fputs(usage_line, text_output());
            return finish_with_standard_output(exit_usage, false);
        case command::invalid:
            return finish_with_standard_output(exit_usage, false);
        case command::batch:
            return finish_with_standard_output(open_asked_report(options) ? run_batch(options) : exit_usage,
                                               false);
        case command::run:
            break;
    }
    if (!options.auto_mode && !is_plain_region_size(options.region_size_text)) {
        // The operands are the last two words: the input is the one before last.
        const std::string hint = options.region_size == 0 ? output_name_hint(argv, argc - 2) : "";
        complain(region_size_read_as_text, options.region_size_text, options.region_size,
                 options.region_size == 0 ? (region_size_zero_text + hint).c_str() : "");
    }
    // A name refused as its format is, before anything is read.
    if (const char* reason = unwritable_format_reason(options.output_format)) {
        complain(cannot_write_reason_text, options.output_path, reason);
        return finish_with_standard_output(exit_usage, false);
    }
    if (!open_asked_report(options)) {
        return finish_with_standard_output(exit_usage, false);
    }
    return run_file(options);
}

int run_file(const run_options& options) {
    // Where the image process's standard error is a terminal: not that of
    // an input of a batch, which the batch collects.
    enable_progress(options.all_pages && isatty(STDERR_FILENO));
    bool stdout_failed = false;
    const int status = run_in_image_process(options, stdout_failed);
    return finish_with_standard_output(status, stdout_failed);
}
