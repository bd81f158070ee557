#include "driver.h"

#include "exit_status.h"
#include "image_process.h"
#include "isolated_run.h"
#include "library_messages.h"
#include "messages.h"
#include "options.h"
#include "pending_output.h"
#include "region_size.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

// The image process makes the result; this one owns the file it goes into
// and reports what became of that process.
int run_image(const run_options& options, bool& stdout_failed) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline =
        options.timeout_seconds > 0
            ? clock::now() + std::chrono::duration_cast<clock::duration>(
                                 std::chrono::duration<double>(options.timeout_seconds))
            : clock::time_point::max();
    const bool to_standard_output = is_standard_stream(options.output_path);
    const char* output_name = to_standard_output ? standard_output_name : options.output_path;
    // Should a named file not be made, the image process finds nowhere to
    // write and says so when it comes to the save, after whatever is wrong
    // with the input. Standard output's file goes to a directory the user
    // may not think of: that is said at once.
    const int descriptor = create_pending_output(options.output_path);
    // Before is_device's stat can change it.
    const int output_error = descriptor < 0 ? errno : 0;
    const bool held_in_temporary_directory = to_standard_output || is_device(options.output_path);
    if (descriptor < 0 && held_in_temporary_directory) {
        complain(no_temporary_file_text, standard_output_directory(), std::strerror(output_error));
        return exit_failed;
    }
    // What the image process writes into, as its failure names it: for
    // standard output and devices, the file in the temporary directory.
    const std::string written_name = held_in_temporary_directory
                                         ? formatted(temporary_file_name, standard_output_directory())
                                         : output_name;
    image_job job = {&options, written_name.c_str(), descriptor, output_error, report_decoded, nullptr};
    const isolated_outcome outcome = run_isolated(run_image_process, &job, options.timeout_seconds);
    stdout_failed = (outcome.events & event_stdout_failed) != 0;
    if (outcome.how == isolated_outcome::exited && outcome.status == exit_written) {
        switch (commit_pending_output(deadline)) {
            case commit_result::committed:
                return exit_written;
            case commit_result::timed_out:
                return timed_out(options);
            case commit_result::failed:
                break;
        }
        complain_cannot_write(output_name, errno);
        stdout_failed = stdout_failed || to_standard_output;
        return exit_failed;
    }
    discard_pending_output();
    switch (classify_child_end(outcome)) {
        case child_end::exited:
            return outcome.status;
        case child_end::timed_out:
            return timed_out(options);
        case child_end::not_started:
            complain(cannot_start_text, std::strerror(outcome.error));
            return exit_failed;
        case child_end::killed:
            complain("%s", child_killed_text);
            return exit_failed;
        case child_end::interrupted:
            // Stopped from outside: end the same way. Should the signal not
            // end this process, the run failed as a crash would have.
            std::signal(outcome.signal_number, SIG_DFL);
            std::raise(outcome.signal_number);
            break;
        case child_end::load_crashed:
        case child_end::crashed:
            break;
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
int finish_with_standard_output(int status, bool stdout_failed) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (!stdout_failed) {
            complain("%s", stdout_failed_text);
        }
        stdout_failed = true;
    }
    return stdout_failed && status == exit_written ? exit_failed : status;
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
    if (is_standard_stream(options.output_path)) {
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
        case command::run:
            break;
    }
    if (!is_plain_region_size(options.region_size_text)) {
        const int32_t size = parse_region_size(options.region_size_text);
        complain(region_size_read_as_text, options.region_size_text, size,
                 size == 0 ? region_size_zero_text : "");
    }
    bool stdout_failed = false;
    const int status = run_image(options, stdout_failed);
    return finish_with_standard_output(status, stdout_failed);
}
