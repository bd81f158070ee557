#include "batch.h"

#include "command_line/region_size.h"
#include "common/exit_status.h"
#include "common/messages.h"
#include "driver.h"
#include "output/save_output.h"
#include "pages_at_once.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <entrosplit/threshold.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// One input of the batch: its options as a run of it alone would have
// them, and the name of its output, which they point to.
struct batch_file {
    run_options options;
    std::string output_path;
};

// An input being run, in its own process, and what it has said so far on
// its standard output and error.
struct running_file {
    int index = -1;
    pid_t pid = -1;
    int channel[2] = {-1, -1};  // the read ends of its standard output and error; -1 once ended
    std::string said[2];
};

// The input's file name without its extension: "scans/p1.png" gives "p1",
// ".hidden" stays itself.
std::string output_name_of(const char* input) {
    std::string name = input;
    name = name.substr(name.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string output_path_in(const char* folder, const std::string& name, const char* extension) {
    std::string path = folder;
    if (path.back() != '/') {
        path += '/';
    }
    return path + name + '.' + extension;
}

// What is wrong with the folder, or null.
const char* folder_refusal(const char* folder) {
    struct stat status;
    if (stat(folder, &status) != 0) {
        return std::strerror(errno);
    }
    return S_ISDIR(status.st_mode) ? nullptr : not_a_folder_reason;
}

// The settings shared by every input, checked once: false, having said why.
bool check_shared_settings(const run_options& options, const char* extension) {
    if (options.output_named) {
        complain("%s", output_dir_and_output_text);
        return false;
    }
    if (const char* refusal = folder_refusal(options.output_dir)) {
        complain(bad_output_dir_text, options.output_dir, refusal);
        return false;
    }
    if (output_format(("x." + std::string(extension)).c_str()) == FIF_UNKNOWN) {
        complain(bad_format_text, extension);
        return false;
    }
    if (options.auto_mode) {
        // A region size after the inputs, left there from a run without
        // --auto, would be read as one more input.
        const char* last = options.inputs[options.input_count - 1];
        if (is_plain_region_size(last) && access(last, F_OK) != 0) {
            complain(auto_region_size_text, last);
            return false;
        }
        return true;
    }
    // Said once for the batch, not once for every input.
    if (!is_plain_region_size(options.region_size_text)) {
        complain(region_size_read_as_text, options.region_size_text, options.region_size,
                 options.region_size == 0 ? region_size_zero_text : "");
    }
    if (entrosplit::check_threshold_settings(options.region_size, options.threads) !=
        entrosplit::status::ok) {
        complain(batch_region_size_refused_text, options.region_size, entrosplit::min_region_size,
                 entrosplit::max_region_size);
        return false;
    }
    return true;
}

// Every input's options and output, refused as a run of it alone would
// refuse them, and two inputs that would write the same output: false,
// having said why.
bool plan_files(const run_options& options, const char* extension, std::vector<batch_file>& files) {
    files.resize(static_cast<size_t>(options.input_count));
    std::map<std::string, const char*> inputs_by_output;
    for (int k = 0; k < options.input_count; ++k) {
        const char* input = options.inputs[k];
        if (is_standard_stream(input)) {
            complain("%s", batch_standard_input_text);
            return false;
        }
        batch_file& file = files[static_cast<size_t>(k)];
        file.output_path = output_path_in(options.output_dir, output_name_of(input), extension);
        const auto [taken, is_new] = inputs_by_output.emplace(file.output_path, input);
        if (!is_new) {
            complain(same_output_name_text, taken->second, input, file.output_path.c_str());
            return false;
        }
        file.options = options;
        file.options.input_path = input;
        file.options.output_path = file.output_path.c_str();
        if (!check_output(file.options)) {
            return false;
        }
    }
    if (const char* reason = unwritable_format_reason(files.front().options.output_format)) {
        complain(cannot_write_reason_text, files.front().output_path.c_str(), reason);
        return false;
    }
    return true;
}

// In the input's own process: its output and error into the batch's
// channels, the others' closed, then the run of it alone.
[[noreturn]] void run_in_child(const batch_file& file, const int out[2], const int err[2],
                               const std::vector<running_file>& running, pid_t batch) {
    // Ended with the batch, its pending output removed as on any ending.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != batch) {
        _exit(exit_failed);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // A failed write on the batch's own standard output is not this input's.
    clearerr(stdout);
    for (const int descriptor : {out[0], out[1], err[0], err[1]}) {
        close(descriptor);
    }
    for (const running_file& other : running) {
        for (const int descriptor : other.channel) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
    }
    const int status = run_file(file.options);
    std::fflush(stdout);
    _exit(status);
}

// Starts the input in a process of its own; false, with errno, when it
// cannot be.
bool start_file(const batch_file& file, int index, std::vector<running_file>& running) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        close(out[0]);
        close(out[1]);
        errno = error;
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t batch = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        run_in_child(file, out, err, running, batch);
    }
    const int error = errno;
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        errno = error;
        return false;
    }
    running.push_back({.index = index, .pid = pid, .channel = {out[0], err[0]}, .said = {}});
    return true;
}

// The lines of text, those that do not name the input with its name put
// before them (after "entrosplit: " on standard error's), so that each
// says which input it is of.
std::string named_lines(const std::string& text, const char* input) {
    std::string named;
    const size_t prefix_length = std::strlen(message_prefix);
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string line = text.substr(start, end - start);
        if (line == "\n" || line.find(input) != std::string::npos) {
            named += line;
        } else if (line.compare(0, prefix_length, message_prefix) == 0) {
            named += message_prefix + std::string(input) + ": " + line.substr(prefix_length);
        } else {
            named += input + std::string(": ") + line;
        }
        start = end;
    }
    return named;
}

// Says what the input's run said, and one line more if it failed; whether
// its output was written.
bool report_file(const batch_file& file, const std::string said[2], bool written) {
    const char* input = file.options.input_path;
    std::fputs(named_lines(said[0], input).c_str(), stdout);
    std::fflush(stdout);
    std::string errors = named_lines(said[1], input);
    if (!written) {
        errors += message_prefix + formatted(batch_failed_text, input, file.output_path.c_str()) + "\n";
    }
    // One write, so that no other line comes between.
    std::fputs(errors.c_str(), stderr);
    return written;
}

// Reads what the running input said on the descriptor that is ready;
// whether the input has ended, both its channels closed.
bool read_channel(running_file& file, int descriptor) {
    for (int stream = 0; stream < 2; ++stream) {
        if (file.channel[stream] != descriptor) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            file.said[stream].append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(descriptor);
            file.channel[stream] = -1;
        }
    }
    return file.channel[0] < 0 && file.channel[1] < 0;
}

// Waits for what the running inputs say until one of them has ended, then
// reports it and takes it off the list; whether its output was written.
bool finish_next(const std::vector<batch_file>& files, std::vector<running_file>& running) {
    for (;;) {
        std::vector<pollfd> watched;
        std::vector<size_t> owner;
        for (size_t k = 0; k < running.size(); ++k) {
            for (const int descriptor : running[k].channel) {
                if (descriptor >= 0) {
                    watched.push_back({.fd = descriptor, .events = POLLIN, .revents = 0});
                    owner.push_back(k);
                }
            }
        }
        if (poll(watched.data(), watched.size(), -1) <= 0) {
            continue;  // interrupted
        }
        for (size_t k = 0; k < watched.size(); ++k) {
            if (watched[k].revents == 0 || !read_channel(running[owner[k]], watched[k].fd)) {
                continue;
            }
            // Both channels closed: the input's process and its image
            // process have ended.
            const running_file ended = running[owner[k]];
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(owner[k]));
            int status = 0;
            while (waitpid(ended.pid, &status, 0) < 0 && errno == EINTR) {
            }
            const bool written = WIFEXITED(status) && WEXITSTATUS(status) == exit_written;
            return report_file(files[static_cast<size_t>(ended.index)], ended.said, written);
        }
    }
}

}  // namespace

int run_batch(const run_options& options) {
    const char* extension = options.output_extension ? options.output_extension : "tif";
    std::vector<batch_file> files;
    if (!check_shared_settings(options, extension) || !plan_files(options, extension, files)) {
        return exit_usage;
    }
    // Files are spread over the processors, one engine thread each once
    // they outnumber them; -j sets the threads of each file.
    const int count = options.input_count;
    const int cores = usable_processors();
    const int threads = options.threads > 0 ? options.threads : std::max(1, cores / count);
    const int at_once = std::min(count, std::max(1, cores / threads));
    for (batch_file& file : files) {
        file.options.threads = threads;
        file.options.processors = threads;
    }
    std::vector<running_file> running;
    int written = 0;
    for (int next = 0; next < count || !running.empty();) {
        while (next < count && static_cast<int>(running.size()) < at_once) {
            if (!start_file(files[static_cast<size_t>(next)], next, running)) {
                const std::string said[2] = {
                    "", message_prefix + formatted(cannot_start_text, std::strerror(errno)) + "\n"};
                report_file(files[static_cast<size_t>(next)], said, false);
            }
            ++next;
        }
        if (!running.empty()) {
            written += finish_next(files, running) ? 1 : 0;
        }
    }
    complain(batch_summary_text, written, count, count - written);
    return written == count ? exit_written : exit_failed;
}
