#include "pending_output.h"

#include "interrupts.h"
#include "options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Copies the whole file at descriptor into the open file to.
bool copy_whole_file(int descriptor, int to) {
    char buffer[65536];
    if (lseek(descriptor, 0, SEEK_SET) != 0) {
        return false;
    }
    ssize_t got = 0;
    while ((got = read(descriptor, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = write(to, buffer + done, static_cast<size_t>(got - done));
            if (written < 0 && errno != EINTR) {
                return false;
            }
            done += written > 0 ? written : 0;
        }
    }
    return true;
}

}  // namespace

int create_pending_output(const char* path) {
    // Standard output and devices get their file complete or not at all:
    // it is made in the temporary directory first.
    const bool to_standard_output = std::strcmp(path, "-") == 0;
    final_is_device = !to_standard_output && is_device(path);
    const char* directory = std::getenv("TMPDIR");
    const std::string base = to_standard_output || final_is_device
                                 ? std::string(directory && *directory ? directory : "/tmp") + "/entrosplit"
                                 : std::string(path);
    pending_path = strdup((base + ".XXXXXX").c_str());
    final_path = to_standard_output ? nullptr : strdup(path);
    if (!pending_path || (!to_standard_output && !final_path)) {
        forget_pending();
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
        forget_pending();
        return -1;
    }
    // mkstemp creates the file for its owner only.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, static_cast<mode_t>(0666 & ~mask));
    return descriptor;
}

bool commit_pending_output() {
    if (!pending) {
        return false;
    }
    bool committed = false;
    if (final_path && !final_is_device) {
        committed = std::rename(pending_path, final_path) == 0;
        const int error = errno;
        if (!committed) {
            unlink(pending_path);
        }
        errno = error;
    } else {
        const int device = final_path ? open(final_path, O_WRONLY | O_CLOEXEC) : STDOUT_FILENO;
        committed = device >= 0 && copy_whole_file(pending_descriptor, device);
        int error = committed ? 0 : errno;
        if (device >= 0 && final_path && close(device) != 0 && committed) {
            committed = false;
            error = errno;
        }
        unlink(pending_path);
        errno = error;
    }
    forget_pending();
    return committed;
}

void discard_pending_output() {
    if (pending) {
        unlink(pending_path);
    }
    forget_pending();
}
