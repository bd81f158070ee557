// The built binary, run as a user or script would run it. What a run
// prints, returns and writes is in the case folders (tests/cli/cases); here
// is what needs a signal sent while the run is under way.
#include <entrosplit/freeimage.h>
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace entrosplit;

namespace {

bitmap_handle load_output(const scratch_directory& dir) {
    return bitmap_handle(FreeImage_Load(FIF_TIFF, dir.path("filtered.tif").c_str(), 0));
}

// Wherever a terminating signal lands, sent to the whole process group as
// a terminal or timeout(1) sends it, filtered.tif is either the old file or
// a complete new one, and no temporary file stays behind.
TEST(EndToEnd, InterruptedRunsLeaveNoPartialFile) {
    scratch_directory dir;
    save(FIF_PNG, make_random(2000, 1500, 4).get(), dir.path("noise.png"));
    write_file(dir.path("filtered.tif"), "previous result");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(dir.run({"noise.png", "1"}).status, 0);
    const double whole_run =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    write_file(dir.path("filtered.tif"), "previous result");

    const char* signals[] = {"TERM", "INT", "HUP", "QUIT", "USR1", "ALRM"};
    const size_t steps = 24;
    for (size_t step = 1; step <= steps; ++step) {
        // From the very start to a little past the end of a whole run.
        const double delay = whole_run * 1.2 * static_cast<double>(step) / steps;
        const std::string signal = signals[step % std::size(signals)];
        const std::string trace = signal + " after " + std::to_string(delay) + " s";
        const run_result run =
            dir.run({"noise.png", "1"}, "timeout -s " + signal + " " + std::to_string(delay));
        EXPECT_TRUE(run.status == 0 || run.status == 124) << trace << ": " << run.status;
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"filtered.tif", "noise.png"})) << trace;
        if (read_file(dir.path("filtered.tif")) != "previous result") {
            const bitmap_handle output = load_output(dir);
            ASSERT_TRUE(output) << trace;
            EXPECT_EQ(FreeImage_GetWidth(output.get()), 2000u) << trace;
            EXPECT_EQ(FreeImage_GetHeight(output.get()), 1500u) << trace;
            write_file(dir.path("filtered.tif"), "previous result");
        }
    }
}

}  // namespace
