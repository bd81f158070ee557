// A run in a child process of its own. Some of FreeImage's decoders crash on
// damaged files (a truncated run-length TARGA file, for one); in a child,
// such a crash ends the run with the usual failure instead of killing the
// program without a word.
#pragma once

// What the run is doing, so that a crash can be reported for what it is.
// Until the result is being saved, a crash is taken for the decoder's: it
// handed over a damaged image, or none that can be read.
enum class run_stage { loading, saving, finishing };

// Records the stage of the run in progress; while saving, temporary_path is
// the file to remove should the run die. Does nothing outside run_isolated.
void report_stage(run_stage stage, const char* temporary_path = nullptr);

// Runs work(context) in a child process and returns its result. If the child
// crashes, reports a failed load (File "input_path" not found.) or a failed
// save (removing the temporary file), or past that an internal error, and
// returns exit_failed. SIGINT, SIGTERM and SIGHUP are
// passed on to the child and, once it has gone, end this process the same
// way. If no child can be started, work runs in this process.
int run_isolated(const char* input_path, int (*work)(void*), void* context);
