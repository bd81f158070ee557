// The report of --report: one JSON object a line (JSON Lines) for each
// page as it is done, and one for a run that fails outside its pages,
// appended to a file that any number of runs may share.
#pragma once

#include "command_line/options.h"

#include <entrosplit/threshold.h>

#include <cstdint>
#include <string>

// What thresholding made of a page.
struct page_outcome {
    entrosplit::threshold_pair pair;
    double black_percent = 0;  // the share of black pixels
    // The resolution the output states, in whole dots per inch as a TIFF
    // holds it; 0 where the output's format states none.
    unsigned dpi_x = 0;
    unsigned dpi_y = 0;
    entrosplit::auto_decision found;  // with --auto
};

// One page's line, or with page 0 the run's.
struct page_report {
    const char* file = nullptr;  // the input as given
    int page = 0;                // from 1; 0: the run as a whole
    // Thresholded and written; else it failed or was left out, and the
    // last line said of it is its error.
    bool done = false;
    bool automatic = false;   // --auto
    int32_t region_size = 0;  // without automatic
    unsigned width = 0;
    unsigned height = 0;
    page_outcome outcome;
    double seconds = -1;  // the page's wall time; below 0: not timed
};

// The line of a page of the run options make, page from 1 (0: the run),
// yet to be filled in.
page_report report_of(const run_options& options, int page);

// Opens the report at path ("-": standard output), for appending, made if
// missing, and keeps from then on the lines the program says
// (said_lines.h). False, having said why, when it cannot be opened.
bool open_report(const char* path);

// Forgets the lines said so far: those of the next line start here.
void start_report_line();

// Writes report's line, with the lines said since start_report_line; true
// without a report. False, having said why, when it cannot be written;
// nothing more is written then.
bool write_report(const page_report& report);

// Writes a line that write_report made in a process working on pages
// (common/page_channel.h), with what write_report returns.
bool write_report_line(const std::string& line);

// Ends a run of status: one that failed (not exit_written) outside its
// pages gets the run's line. Returns status, or exit_failed when the line
// cannot be written.
int report_run_end(const run_options& options, int status);
