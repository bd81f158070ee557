#include "isolation/isolated_run.h"

#include "common/deadline.h"
#include "isolation/terminating_signals.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

int parent_channel = -1;  // in the child: the write end of the events pipe

[[noreturn]] void run_child(int (*work)(void*), void* context, pid_t parent, const sigset_t& mask) {
    restore_terminating_signals();
    // A file grown past its size limit is a failed write, not an ended run.
    std::signal(SIGXFSZ, SIG_IGN);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(1);
    }
    // A crash must not swallow what the library has already said.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    const int status = work(context);
    std::fflush(stdout);
    std::fflush(stderr);
    // Not exit(): handlers registered by a host process, such as a fuzzer,
    // belong to the parent.
    _exit(status);
}

// Collects the child's events until it closes the channel, which it does
// by ending; false when the deadline (if any) passes first.
bool read_events(int channel, double timeout_seconds, unsigned& events) {
    const deadline_clock::time_point deadline = deadline_after(timeout_seconds);
    for (;;) {
        const int polled = poll_until(channel, POLLIN, deadline);
        if (polled == 0) {
            return false;
        }
        if (polled < 0) {
            return true;
        }
        unsigned char event = 0;
        const ssize_t got = read(channel, &event, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return true;
        }
        if (got == 1) {
            events |= event;
        }
    }
}

// Forks the child that runs work and writes its events into channel[1],
// which the parent then closes; the child's pid, or -1 with error set.
pid_t start_child(int (*work)(void*), void* context, const int channel[2], int& error) {
    // With SIGCHLD ignored, as a caller may leave it, the child could not be
    // waited for.
    std::signal(SIGCHLD, SIG_DFL);
    std::fflush(stdout);
    std::fflush(stderr);
    // The child must not run the parent's handlers before it has put back
    // its own dispositions.
    const sigset_t blocked = terminating_signals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        parent_channel = channel[1];
        run_child(work, context, parent, previous);
    }
    error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(channel[1]);
    return pid;
}

// Waits for the child, killed already if it did not end in time, and
// records how it ended.
void wait_for_child(pid_t pid, bool ended, isolated_outcome& outcome) {
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (!ended) {
        outcome.how = isolated_outcome::timed_out;
    } else if (waited != pid) {
        outcome.how = isolated_outcome::not_started;
        outcome.error = errno;
    } else if (WIFEXITED(status)) {
        outcome.how = isolated_outcome::exited;
        outcome.status = WEXITSTATUS(status);
    } else {
        outcome.how = isolated_outcome::signalled;
        outcome.signal_number = WTERMSIG(status);
    }
}

}  // namespace

void report_to_parent(unsigned event) {
    if (parent_channel >= 0) {
        const auto byte = static_cast<unsigned char>(event);
        while (write(parent_channel, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

isolated_outcome run_isolated(int (*work)(void*), void* context, double timeout_seconds) {
    isolated_outcome outcome = {};
    int channel[2];
    if (pipe(channel) != 0) {
        outcome.how = isolated_outcome::not_started;
        outcome.error = errno;
        return outcome;
    }
    int fork_error = 0;
    const pid_t pid = start_child(work, context, channel, fork_error);
    if (pid < 0) {
        close(channel[0]);
        outcome.how = isolated_outcome::not_started;
        outcome.error = fork_error;
        return outcome;
    }
    const bool ended = read_events(channel[0], timeout_seconds, outcome.events);
    close(channel[0]);
    if (!ended) {
        kill(pid, SIGKILL);
    }
    wait_for_child(pid, ended, outcome);
    return outcome;
}

bool is_crash(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
        case SIGBUS:
        case SIGABRT:
        case SIGFPE:
        case SIGILL:
        case SIGTRAP:
        case SIGSYS:
            return true;
        default:
            return false;
    }
}
