// The program's own lines kept as they are said, for the report
// (--report): what a page's or a run's line says went wrong.
#pragma once

#include <string>
#include <vector>

struct said_lines {
    // Lines that warn of a result still written (warn in messages.h).
    std::vector<std::string> warnings;
    // Every other line but -v's (inform): the last is the failure.
    std::vector<std::string> others;
};

// From now on, keeps what the program says, without "entrosplit: ".
void keep_said_lines();

// Keeps one line, when lines are kept.
void keep_line(const std::string& text, bool warning);

// The lines kept since the last call, which are then forgotten.
said_lines take_said_lines();
