/*
 * Decides signal by signal which ones end a run, and swaps their dispositions in and out. Catching
 * saves the old action and marks each signal it took over; restoring puts back only the marked
 * ones. The same test builds the mask that callers block around a fork or a file's creation, so it
 * covers every signal that can be caught here.
 */
#include "isolation/terminating_signals.h"

namespace {

struct sigaction previous_actions[NSIG];
bool caught[NSIG];

bool is_terminating(int signal_number) {
    switch (signal_number) {
        case SIGKILL:
        case SIGSTOP:
        case SIGPIPE:
        case SIGCHLD:
        case SIGCONT:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
            return false;
        default:
            return true;
    }
}

}  // namespace

void catch_terminating_signals(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        // Cleared first, so that a signal skipped below is not restored from a stale mark.
        caught[signal_number] = false;
        // The C library keeps a few signals for itself; sigaction refuses them.
        if (!is_terminating(signal_number) ||
            sigaction(signal_number, nullptr, &previous_actions[signal_number]) != 0 ||
            previous_actions[signal_number].sa_handler == SIG_IGN) {
            continue;
        }
        caught[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
    }
}

void restore_terminating_signals() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (caught[signal_number]) {
            sigaction(signal_number, &previous_actions[signal_number], nullptr);
            // Unmarked once restored, so a repeated call leaves alone whatever was installed
            // since.
            caught[signal_number] = false;
        }
    }
}

sigset_t terminating_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (is_terminating(signal_number)) {
            sigaddset(&set, signal_number);
        }
    }
    return set;
}
