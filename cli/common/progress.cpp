#include "common/progress.h"

#include "common/messages.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

// The longest line show_progress draws: two ints.
constexpr size_t longest_line = 32;

bool drawing = false;
size_t shown = 0;  // the columns the line takes on the terminal; 0: none

// Whatever the terminal takes of it; a line lost is no failure of the run.
void write_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<size_t>(wrote);
    }
}

}  // namespace

void enable_progress(bool enabled) {
    drawing = enabled;
}

void show_progress(int page, int page_count) {
    if (!drawing || page_count < 2) {
        return;
    }
    std::string line = formatted(progress_text, page, page_count);
    // Spaces over what is left of a longer line before: no terminal
    // control sequence, which not every terminal knows.
    line.resize(std::max(line.size(), shown), ' ');
    write_all('\r' + line);
    shown = line.size();
}

void clear_progress() {
    if (shown > 0) {
        write_all('\r' + std::string(shown, ' ') + '\r');
        shown = 0;
    }
}

void clear_progress_left_behind() {
    if (drawing) {
        shown = longest_line;
        clear_progress();
    }
}
