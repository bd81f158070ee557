#include "pending_output.h"

#include "interrupts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Read by the signal handler: set before the file exists, cleared before
// the name is freed.
char* pending_path = nullptr;
char* final_path = nullptr;
volatile sig_atomic_t pending = 0;

extern "C" void remove_pending_and_die(int signal_number) {
    if (pending) {
        unlink(pending_path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void forget_pending() {
    pending = 0;
    restore_terminating_signals();
    std::free(pending_path);
    std::free(final_path);
    pending_path = final_path = nullptr;
}

}  // namespace

int create_pending_output(const char* path) {
    const size_t length = std::strlen(path);
    pending_path = static_cast<char*>(std::malloc(length + 8));
    final_path = strdup(path);
    if (!pending_path || !final_path) {
        forget_pending();
        return -1;
    }
    std::memcpy(pending_path, path, length);
    std::memcpy(pending_path + length, ".XXXXXX", 8);

    // No signal may come between the file's creation and its being known
    // to the handler.
    const sigset_t blocked = terminating_signals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    catch_terminating_signals(remove_pending_and_die);
    const int descriptor = mkstemp(pending_path);
    pending = descriptor >= 0;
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
    const bool committed = std::rename(pending_path, final_path) == 0;
    if (!committed) {
        unlink(pending_path);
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
