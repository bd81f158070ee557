#include "image_process.h"

#include "common/exit_status.h"
#include "common/library_messages.h"
#include "common/messages.h"
#include "input/decode_budget.h"
#include "isolation/isolated_run.h"

#include <cstdio>

void report_decoded() {
    report_to_parent(event_decoded);
}

int run_image_process(void* context) {
    enable_decode_budgets();
    const int status = process_image(*static_cast<const image_job*>(context));
    finish_library_messages();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("%s", stdout_failed_text);
        report_to_parent(event_stdout_failed);
    }
    return status;
}
