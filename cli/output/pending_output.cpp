#include "output/pending_output.h"

#include "common/deadline.h"
#include "common/messages.h"
#include "common/read_some.h"
#include "common/standard_stream.h"
#include "isolation/terminating_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What the signal handler reads: set before the file exists, cleared
// before the name is freed.
char* pending_path = nullptr;
volatile sig_atomic_t pending = 0;

extern "C" void remove_pending_and_die(int signal_number) {
    if (pending) {
        unlink(pending_path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void forget_pending(pending_output& output) {
    const int error = errno;
    pending = 0;
    if (output.descriptor >= 0) {
        close(output.descriptor);
    }
    // What names the output in messages stays.
    output.final_path.clear();
    output.descriptor = -1;
    restore_terminating_signals();
    std::free(pending_path);
    pending_path = nullptr;
    errno = error;
}

using clock = deadline_clock;

// Waits until the descriptor takes more, or the deadline passes: false
// then. A failure shows in the next write.
bool wait_for_writable(int to, clock::time_point deadline) {
    return poll_until(to, POLLOUT, deadline) != 0;
}

// Opens a device or FIFO output for writing. A FIFO with no reader would
// hold open(2) for ever: it is tried again until one comes, or the deadline
// passes (-1, errno ETIMEDOUT), and a second without one is said once.
int open_device(const char* path, clock::time_point deadline) {
    const clock::time_point said_at = clock::now() + std::chrono::seconds(1);
    bool said = false;
    for (;;) {
        const int device = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (device >= 0) {
            // Written as a blocking descriptor, as it always was.
            fcntl(device, F_SETFL, fcntl(device, F_GETFL) & ~O_NONBLOCK);
            return device;
        }
        if (errno != ENXIO && errno != EINTR) {
            return -1;
        }
        const clock::time_point now = clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (!said && now >= said_at && deadline == clock::time_point::max()) {
            complain(waiting_for_reader_text, path);
            said = true;
        }
        usleep(20000);
    }
}

// Copies the whole file at descriptor into the open file to.
commit_result copy_whole_file(int descriptor, int to, clock::time_point deadline) {
    char buffer[65536];
    if (lseek(descriptor, 0, SEEK_SET) != 0) {
        return commit_result::failed;
    }
    ssize_t got = 0;
    while ((got = read_some(descriptor, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            return commit_result::failed;
        }
        for (ssize_t done = 0; done < got;) {
            // A reader that takes nothing must not hold the run past its
            // limit: under one, wait until standard output is ready, then
            // write no more than a pipe takes at once once it is.
            auto length = static_cast<size_t>(got - done);
            if (deadline != clock::time_point::max()) {
                if (!wait_for_writable(to, deadline)) {
                    return commit_result::timed_out;
                }
                length = std::min<size_t>(length, PIPE_BUF);
            }
            const ssize_t written = write(to, buffer + done, length);
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait_for_writable(to, deadline)) {
                    return commit_result::timed_out;
                }
                continue;
            }
            if (written < 0 && errno != EINTR) {
                return commit_result::failed;
            }
            done += written > 0 ? written : 0;
        }
    }
    return commit_result::committed;
}

// The directory part of path, with its slash ("" for a bare name).
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file path finally names: symbolic links followed, a dangling one to
// the file it would make. False, with errno, for a loop of links.
bool follow_links(const char* path, std::string& target) {
    target = path;
    // As many as the kernel follows before it gives up with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return true;
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) {
            return true;  // unreadable: replaced like any other name
        }
        link.resize(static_cast<size_t>(length));
        target = link[0] == '/' ? link : directory_of(target) + link;
    }
    errno = ELOOP;
    return false;
}

// target followed by a random suffix of mkstemp's, the name cut short so
// that the whole fits the file system's limit on a name.
std::string pending_name_for(const std::string& target) {
    constexpr size_t suffix = 7;  // ".XXXXXX"
    const std::string directory = directory_of(target);
    std::string name = target.substr(directory.size());
    const long limit = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    if (name.size() + suffix > name_max) {
        name.resize(name_max > suffix ? name_max - suffix : 0);
    }
    return directory + name + ".XXXXXX";
}

// The file of create_pending_output, for output whose path and kind are
// set.
int make_pending_file(pending_output& output) {
    // Standard output and devices get their file complete or not at all:
    // it is made in the temporary directory first.
    std::string target;
    if (!output.to_standard_output && !follow_links(output.path, target)) {
        return -1;
    }
    const std::string pending_name = in_temporary_directory(output)
                                         ? std::string(standard_output_directory()) + "/entrosplit.XXXXXX"
                                         : pending_name_for(target);
    output.final_path = target;
    pending_path = strdup(pending_name.c_str());
    if (!pending_path) {
        forget_pending(output);
        errno = ENOMEM;
        return -1;
    }

    // No signal may come between the file's creation and its being known
    // to the handler.
    const sigset_t blocked = terminating_signals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    catch_terminating_signals(remove_pending_and_die);
    const int descriptor = mkstemp(pending_path);
    pending = descriptor >= 0;
    output.descriptor = descriptor;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (descriptor < 0) {
        forget_pending(output);
        return -1;
    }
    // mkstemp creates the file for its owner only: give it the mode of the
    // file it replaces, or of a new one.
    struct stat replaced;
    if (!output.to_standard_output && stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        fchmod(descriptor, replaced.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, static_cast<mode_t>(0666 & ~mask));
    }
    return descriptor;
}

}  // namespace

const char* standard_output_directory() {
    const char* directory = std::getenv("TMPDIR");
    return directory && *directory ? directory : "/tmp";
}

int create_pending_output(const char* path, pending_output& output) {
    output.path = path;
    output.to_standard_output = is_standard_stream(path);
    output.to_device = !output.to_standard_output && is_device(path);
    const int descriptor = make_pending_file(output);
    output.error = descriptor < 0 ? errno : 0;
    return descriptor;
}

bool in_temporary_directory(const pending_output& output) {
    return output.to_standard_output || output.to_device;
}

const char* output_name(const pending_output& output) {
    return output.to_standard_output ? standard_output_name : output.path;
}

std::string pending_file_name(const pending_output& output) {
    return in_temporary_directory(output) ? formatted(temporary_file_name, standard_output_directory())
                                          : output.path;
}

commit_result commit_pending_output(pending_output& output, clock::time_point deadline) {
    if (!pending) {
        return commit_result::failed;
    }
    commit_result result = commit_result::failed;
    const char* final_path = output.final_path.empty() ? nullptr : output.final_path.c_str();
    if (final_path && !output.to_device) {
        if (std::rename(pending_path, final_path) == 0) {
            result = commit_result::committed;
        } else {
            const int error = errno;
            unlink(pending_path);
            errno = error;
        }
    } else {
        const int device = final_path ? open_device(final_path, deadline) : STDOUT_FILENO;
        result = device >= 0          ? copy_whole_file(output.descriptor, device, deadline)
                 : errno == ETIMEDOUT ? commit_result::timed_out
                                      : commit_result::failed;
        int error = result == commit_result::committed ? 0 : errno;
        if (device >= 0 && final_path && close(device) != 0 && result == commit_result::committed) {
            result = commit_result::failed;
            error = errno;
        }
        unlink(pending_path);
        errno = error;
    }
    forget_pending(output);
    return result;
}

void discard_pending_output(pending_output& output) {
    if (pending) {
        unlink(pending_path);
    }
    forget_pending(output);
}
