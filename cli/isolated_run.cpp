#include "isolated_run.h"

#include "driver.h"
#include "interrupts.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Shared between the child, which writes it, and the parent, which reads it
// once the child is gone.
struct shared_progress {
    volatile sig_atomic_t stage = static_cast<int>(run_stage::loading);
    char temporary_path[4096] = {};
};

shared_progress* child_progress = nullptr;  // set in the child only
volatile sig_atomic_t child_pid = 0;

extern "C" void forward_to_child(int signal_number) {
    if (child_pid > 0) {
        kill(child_pid, signal_number);
    }
}

// Returns the child's exit status, or ends this process by the signal that
// ended the child when that was an interruption. Returns -1 after a crash,
// or if the child could not be waited for.
int wait_for(pid_t pid) {
    interrupt_actions previous;
    catch_interrupts(forward_to_child, previous);
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    restore_interrupts(previous);
    if (waited != pid) {
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    const int signal_number = WTERMSIG(status);
    if (is_interrupt(signal_number)) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    }
    return -1;
}

[[noreturn]] void run_child(int (*work)(void*), void* context, shared_progress* progress, pid_t parent) {
    child_progress = progress;
    // Stop with the parent, should it be killed outright.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(exit_failed);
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

}  // namespace

void report_stage(run_stage stage, const char* temporary_path) {
    if (!child_progress) {
        return;
    }
    if (temporary_path) {
        std::strncpy(child_progress->temporary_path, temporary_path,
                     sizeof child_progress->temporary_path - 1);
    }
    child_progress->stage = static_cast<int>(stage);
}

int run_isolated(const char* input_path, int (*work)(void*), void* context) {
    void* page =
        mmap(nullptr, sizeof(shared_progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return work(context);
    }
    auto* progress = new (page) shared_progress;
    // With SIGCHLD ignored, as a caller may leave it, the child could not be
    // waited for.
    std::signal(SIGCHLD, SIG_DFL);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        munmap(page, sizeof(shared_progress));
        return work(context);
    }
    if (pid == 0) {
        run_child(work, context, progress, parent);
    }
    child_pid = pid;
    int status = wait_for(pid);
    child_pid = 0;
    if (status < 0) {
        const auto stage = static_cast<run_stage>(static_cast<int>(progress->stage));
        if (stage == run_stage::loading) {
            std::printf("%s%s%s\n", "File \"", input_path, "\" not found.");
        } else if (stage == run_stage::saving) {
            unlink(progress->temporary_path);
            std::fprintf(stderr, "entrosplit: cannot write filtered.tif\n");
        } else {
            std::fprintf(stderr, "entrosplit: internal error\n");
        }
        status = exit_failed;
    }
    munmap(page, sizeof(shared_progress));
    return status;
}
