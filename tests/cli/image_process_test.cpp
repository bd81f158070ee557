// How the end of the image process is read: one function, one table.
#include "image_process.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Each row builds an outcome by hand, so no process is started and no signal is raised;
// classify_child_end is judged on the recorded fields alone.
TEST(ImageProcess, EveryEndOfTheChildIsClassifiedInOnePlace) {
    const auto exited = [](int status) {
        return isolated_outcome{isolated_outcome::exited, status, 0, 0, 0};
    };
    // Events are a parameter because the same signal reads differently by progress: SIGSEGV with 0
    // is load_crashed, but with event_decoded it is crashed.
    const auto signalled = [](int signal_number, unsigned events) {
        return isolated_outcome{isolated_outcome::signalled, 0, signal_number, 0, events};
    };
    // Exit statuses 1 and 2 share one end, and only 0 counts as written. SIGINT stays interrupted
    // even with event_decoded set, unlike the crash signals.
    const struct {
        const char* name;
        isolated_outcome outcome;
        child_end expected;
    } cases[] = {
        {"written", exited(0), child_end::written},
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
        const child_verdict verdict = classify_child_end(c.outcome);
        EXPECT_EQ(verdict.end, c.expected) << c.name;
        // The flag is checked apart from the end: the SIGBUS row sets both event bits and must
        // give crashed together with stdout_failed, while the other rows must leave it false.
        EXPECT_EQ(verdict.stdout_failed, (c.outcome.events & event_stdout_failed) != 0) << c.name;
    }
}

// A signal from outside that does not end the driver: the run failed as a
// crash at that point would have.
TEST(ImageProcess, AnInterruptionThatDoesNotEndTheDriverIsACrash) {
    // The braced list needs elements of one type, hence the conversion of event_decoded to
    // unsigned.
    for (const unsigned events : {0u, unsigned{event_decoded}}) {
        const child_verdict verdict =
            classify_child_end(isolated_outcome{isolated_outcome::signalled, 0, SIGTERM, 0, events});
        EXPECT_EQ(verdict.end, child_end::interrupted);
        EXPECT_EQ(verdict.signal_number, SIGTERM);
        // The fallback has its own field, so end stays interrupted in both passes: events 0 gives
        // load_crashed here, event_decoded gives crashed, the same split as for SIGSEGV in the
        // table.
        EXPECT_EQ(verdict.unless_ended, events == 0 ? child_end::load_crashed : child_end::crashed);
    }
}

}  // namespace
