// How the end of the image process is read (one function, one table), and
// which signals end a run.
#include "isolated_run.h"
#include "terminating_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Checks two decisions on plain values, with no child process started and no signal sent.
// Hand-built outcomes go through classify_child_end and are compared with the expected reading.
// The set from terminating_signals is then probed for signals that must be in it and signals that
// must stay out. The two tests share no state, so their order does not matter.
TEST(IsolatedRun, EveryEndOfTheChildIsClassifiedInOnePlace) {
    const auto exited = [](int status) {
        return isolated_outcome{isolated_outcome::exited, status, 0, 0, 0};
    };
    // The events are bits, so a row can join several with |, as the bus error row does.
    const auto signalled = [](int signal_number, unsigned events) {
        return isolated_outcome{isolated_outcome::signalled, 0, signal_number, 0, events};
    };
    // The signal alone does not decide a crash: SIGSEGV with no events is load_crashed, with
    // event_decoded it is crashed. Interruptions read the same either way: SIGTERM without that
    // event and SIGINT with it are both interrupted.
    const struct {
        const char* name;
        isolated_outcome outcome;
        child_end expected;
    } cases[] = {
        {"written", exited(0), child_end::exited},
        {"failed", exited(1), child_end::exited},
        {"refused", exited(2), child_end::exited},
        {"time ran out", {isolated_outcome::timed_out, 0, 0, 0, 0}, child_end::timed_out},
        {"no process", {isolated_outcome::not_started, 0, 0, 11, 0}, child_end::not_started},
        {"out of memory", signalled(SIGKILL, event_decoded), child_end::killed},
        {"crash decoding", signalled(SIGSEGV, 0), child_end::load_crashed},
        {"abort decoding", signalled(SIGABRT, 0), child_end::load_crashed},
        {"crash after decoding", signalled(SIGSEGV, event_decoded), child_end::crashed},
        {"bus error after", signalled(SIGBUS, event_decoded | event_stdout_failed), child_end::crashed},
        {"floating point", signalled(SIGFPE, 0), child_end::load_crashed},
        {"illegal instruction", signalled(SIGILL, event_decoded), child_end::crashed},
        {"trap", signalled(SIGTRAP, 0), child_end::load_crashed},
        {"bad system call", signalled(SIGSYS, 0), child_end::load_crashed},
        {"terminated", signalled(SIGTERM, 0), child_end::interrupted},
        {"interrupted", signalled(SIGINT, event_decoded), child_end::interrupted},
        {"hung up", signalled(SIGHUP, 0), child_end::interrupted},
        {"CPU limit", signalled(SIGXCPU, 0), child_end::interrupted},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_child_end(c.outcome), c.expected) << c.name;
    }
}

}  // namespace

namespace {

// The signals the output's owner catches to remove its file: every one whose
// default ends the process, and none that the program ignores or that
// cannot be caught.
TEST(TerminatingSignals, EverySignalThatEndsTheRunAndNoOther) {
    const sigset_t set = terminating_signals();
    for (const int ends : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                           SIGPROF, SIGSEGV, SIGABRT, SIGRTMIN, SIGRTMAX}) {
        // sigismember gives -1 for an invalid number, so the exact 1 here and 0 below keep an
        // error from passing as an answer.
        EXPECT_EQ(sigismember(&set, ends), 1) << ends;
    }
    // SIGPIPE would end the process by default and still has to stay out; SIGTSTP, SIGTTIN and
    // SIGTTOU stop a process by default rather than end it.
    for (const int stays :
         {SIGKILL, SIGSTOP, SIGPIPE, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH}) {
        EXPECT_EQ(sigismember(&set, stays), 0) << stays;
    }
}

}  // namespace
