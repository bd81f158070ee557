/*
 * Swaps in one handler for a fixed set of signals and later puts back the saved actions, matched
 * to signals by index, so a restore needs the structure an earlier catch filled.
 */
#include "interrupts.h"

#include <iterator>

namespace {

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(std::size(interrupting_signals) == std::size(interrupt_actions{}.actions));

}  // namespace

void catch_interrupts(void (*handler)(int), interrupt_actions& previous) {
    // SA_RESTART is not set, so a blocking call such as waitpid returns with EINTR when the
    // handler runs.
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (size_t k = 0; k < std::size(interrupting_signals); ++k) {
        // Reads the old action without changing it, so an ignored signal is never caught even
        // briefly.
        sigaction(interrupting_signals[k], nullptr, &previous.actions[k]);
        if (previous.actions[k].sa_handler != SIG_IGN) {
            sigaction(interrupting_signals[k], &action, nullptr);
        }
    }
}

void restore_interrupts(const interrupt_actions& previous) {
    for (size_t k = 0; k < std::size(interrupting_signals); ++k) {
        sigaction(interrupting_signals[k], &previous.actions[k], nullptr);
    }
}

bool is_interrupt(int signal_number) {
    for (const int interrupting : interrupting_signals) {
        if (signal_number == interrupting) {
            return true;
        }
    }
    return false;
}
