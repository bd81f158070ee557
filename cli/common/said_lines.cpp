#include "common/said_lines.h"

#include <utility>

namespace {

// Kept here, not passed, since complain is called from every floor.
bool keeping = false;
said_lines kept;

}  // namespace

void keep_said_lines() {
    keeping = true;
}

void keep_line(const std::string& text, bool warning) {
    if (keeping) {
        (warning ? kept.warnings : kept.others).push_back(text);
    }
}

said_lines take_said_lines() {
    return std::exchange(kept, {});
}
