// The signals that end a run: every catchable signal whose default action
// ends the process. SIGPIPE is not among them; the program ignores it and
// reports a failed write instead.
#pragma once

#include <csignal>

// Installs handler for each terminating signal, except those ignored when
// the run started, which stay ignored, and remembers what was there.
void catch_terminating_signals(void (*handler)(int));

// Puts back what catch_terminating_signals found.
void restore_terminating_signals();

// The set of terminating signals, for sigprocmask.
sigset_t terminating_signals();
