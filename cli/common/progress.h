// The line that says how far a run of many pages has come, "page 37 of
// 100", on standard error when it is a terminal: rewritten in place, and
// cleared before any other line is written, so that none is garbled.
#pragma once

// Whether the line is drawn at all; off until this is called.
void enable_progress(bool enabled);

// Draws the line for page (from 1) of page_count, where it is enabled and
// the run has more than one page.
void show_progress(int page, int page_count);

// Clears the line, where one is shown; called before every line the
// program writes to standard error or standard output.
void clear_progress();

// Clears the line a child process may have left, ended before it could
// clear it itself.
void clear_progress_left_behind();
