// Catching the signals that interrupt a run: SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <csignal>

struct interrupt_actions {
    struct sigaction actions[3];
};

// Installs handler for each interrupting signal, except those ignored when
// the run started, which stay ignored; previous keeps what was there.
void catch_interrupts(void (*handler)(int), interrupt_actions& previous);

// Puts back what catch_interrupts found.
void restore_interrupts(const interrupt_actions& previous);

// Whether signal_number is one of the interrupting signals.
bool is_interrupt(int signal_number);
