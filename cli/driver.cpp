#include "driver.h"

#include "decode_budget.h"
#include "interrupts.h"
#include "isolated_run.h"
#include "library_messages.h"
#include "messages.h"
#include "options.h"
#include "pending_output.h"
#include "process_image.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

void report_decoded() {
    report_to_parent(event_decoded);
}

int run_job(void* context) {
    enable_decode_budgets();
    const int status = process_image(*static_cast<const image_job*>(context));
    finish_library_messages();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("%s", stdout_failed_text);
        report_to_parent(event_stdout_failed);
    }
    return status;
}

// The image process makes the result; this one owns the file it goes into
// and reports what became of that process.
int run_image(const run_options& options, bool& stdout_failed) {
    // Should the file not be made, the image process finds nowhere to write
    // and says so when it comes to the save.
    const bool to_standard_output = is_standard_stream(options.output_path);
    const char* output_name = to_standard_output ? standard_output_name : options.output_path;
    const int descriptor = create_pending_output(options.output_path);
    image_job job = {&options, output_name, descriptor, report_decoded};
    const isolated_outcome outcome = run_isolated(run_job, &job, options.timeout_seconds);
    stdout_failed = (outcome.events & event_stdout_failed) != 0;
    if (outcome.how == isolated_outcome::exited && outcome.status == exit_written) {
        if (!commit_pending_output()) {
            complain(cannot_write_text, output_name);
            stdout_failed = stdout_failed || to_standard_output;
            return exit_failed;
        }
        return exit_written;
    }
    discard_pending_output();
    switch (outcome.how) {
        case isolated_outcome::exited:
            return outcome.status;
        case isolated_outcome::timed_out:
            complain(timeout_text, options.input_path, options.timeout_text);
            return exit_failed;
        case isolated_outcome::not_started:
            complain(cannot_start_text, std::strerror(outcome.error));
            return exit_failed;
        case isolated_outcome::killed:
            break;
    }
    if (!is_crash(outcome.signal_number)) {
        // Stopped from outside: end the same way.
        std::signal(outcome.signal_number, SIG_DFL);
        std::raise(outcome.signal_number);
    }
    if ((outcome.events & event_decoded) == 0) {
        std::fprintf(text_output(), load_failed_line, options.input_path);
    } else {
        complain(library_crashed_text, options.input_path);
    }
    return exit_failed;
}

// A write error on standard output fails the run, once everything else is
// done.
int finish(int status, bool stdout_failed) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (!stdout_failed) {
            complain("%s", stdout_failed_text);
        }
        stdout_failed = true;
    }
    return stdout_failed && status == exit_written ? exit_failed : status;
}

}  // namespace

int run_driver(int argc, char** argv) {
    // Installed first, so that every library call of the run reports through it.
    install_library_message_handlers();
    // A closed standard output is a failed write, reported at the end.
    std::signal(SIGPIPE, SIG_IGN);

    run_options options;
    switch (parse_command_line(argc, argv, options)) {
        case command::help:
            print_help();
            return finish(exit_written, false);
        case command::version:
            std::printf(version_line, ENTROSPLIT_VERSION);
            return finish(exit_written, false);
        case command::usage:
        case command::refused:
            std::fputs(usage_line, text_output());
            return finish(exit_usage, false);
        case command::invalid:
            return finish(exit_usage, false);
        case command::run:
            break;
    }
    bool stdout_failed = false;
    const int status = run_image(options, stdout_failed);
    return finish(status, stdout_failed);
}
