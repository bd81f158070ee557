// Which signals end a run: those the output's owner catches.
#include "isolation/terminating_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The signals the output's owner catches to remove its file: every one whose
// default ends the process, and none that the program ignores or that
// cannot be caught.
TEST(TerminatingSignals, EverySignalThatEndsTheRunAndNoOther) {
    const sigset_t set = terminating_signals();
    for (const int ends : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                           SIGPROF, SIGSEGV, SIGABRT, SIGRTMIN, SIGRTMAX}) {
        EXPECT_EQ(sigismember(&set, ends), 1) << ends;
    }
    for (const int stays :
         {SIGKILL, SIGSTOP, SIGPIPE, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH}) {
        EXPECT_EQ(sigismember(&set, stays), 0) << stays;
    }
}

}  // namespace
