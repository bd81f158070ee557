#include "pending_output.h"

#include "messages.h"
#include "options.h"
#include "read_some.h"
#include "terminating_signals.h"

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

// Read by the signal handler: set before the file exists, cleared before
// the name is freed.
char* pending_path = nullptr;
char* final_path = nullptr;    // null: standard output
bool final_is_device = false;  // written into, not renamed over
int pending_descriptor = -1;
volatile sig_atomic_t pending = 0;

extern "C" void remove_pending_and_die(int signal_number) {
    if (pending) {
        unlink(pending_path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void forget_pending() {
    const int error = errno;
    pending = 0;
    if (pending_descriptor >= 0) {
        close(pending_descriptor);
    }
    pending_descriptor = -1;
    restore_terminating_signals();
    std::free(pending_path);
    std::free(final_path);
    pending_path = final_path = nullptr;
    final_is_device = false;
    errno = error;
}

using clock = std::chrono::steady_clock;

// Waits until the descriptor takes more, or the deadline passes: false
// then. A deadline of time_point::max() waits for ever.
bool wait_for_writable(int to, clock::time_point deadline) {
    for (;;) {
        int wait_ms = -1;
        if (deadline != clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0) {
                return false;
            }
            wait_ms = static_cast<int>(std::min<long long>(left + 1, INT_MAX));
        }
        pollfd ready = {to, POLLOUT, 0};
        const int polled = poll(&ready, 1, wait_ms);
        if (polled > 0 || (polled < 0 && errno != EINTR)) {
            return true;  // a failure shows in the next write
        }
    }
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

}  // namespace

const char* standard_output_directory() {
    const char* directory = std::getenv("TMPDIR");
    return directory && *directory ? directory : "/tmp";
}

int create_pending_output(const char* path) {
    // Standard output and devices get their file complete or not at all:
    // it is made in the temporary directory first.
    const bool to_standard_output = is_standard_stream(path);
    std::string target;
    if (!to_standard_output && !follow_links(path, target)) {
        return -1;
    }
    final_is_device = !to_standard_output && is_device(target.c_str());
    const std::string pending_name = to_standard_output || final_is_device
                                         ? std::string(standard_output_directory()) + "/entrosplit.XXXXXX"
                                         : pending_name_for(target);
    pending_path = strdup(pending_name.c_str());
    final_path = to_standard_output ? nullptr : strdup(target.c_str());
    if (!pending_path || (!to_standard_output && !final_path)) {
        forget_pending();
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
    pending_descriptor = descriptor;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (descriptor < 0) {
        const int error = errno;
        forget_pending();
        errno = error;
        return -1;
    }
    // mkstemp creates the file for its owner only: give it the mode of the
    // file it replaces, or of a new one.
    struct stat replaced;
    if (final_path && stat(final_path, &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        fchmod(descriptor, replaced.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, static_cast<mode_t>(0666 & ~mask));
    }
    return descriptor;
}

commit_result commit_pending_output(clock::time_point deadline) {
    if (!pending) {
        return commit_result::failed;
    }
    commit_result result = commit_result::failed;
    if (final_path && !final_is_device) {
        if (std::rename(pending_path, final_path) == 0) {
            result = commit_result::committed;
        } else {
            const int error = errno;
            unlink(pending_path);
            errno = error;
        }
    } else {
        const int device = final_path ? open_device(final_path, deadline) : STDOUT_FILENO;
        result = device >= 0          ? copy_whole_file(pending_descriptor, device, deadline)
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
    forget_pending();
    return result;
}

void discard_pending_output() {
    if (pending) {
        unlink(pending_path);
    }
    forget_pending();
}
