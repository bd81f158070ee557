// However little memory a run is given, it ends with the decided status
// and leaves no damaged result. What damaged and foreign files make a run
// print and return is in the case folders (tests/cli/cases).
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace entrosplit;

namespace {

// A gray PNG of width x height: squares of `square` pixels, dark and light
// by turns, large enough to need a fair share of memory.
void save_checkerboard(const std::filesystem::path& path, int width, int height, int square, uint8_t dark,
                       uint8_t light) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    const auto columns = static_cast<size_t>(width);
    const auto side = static_cast<size_t>(square);
    for (size_t k = 0; k < pixels.size(); ++k) {
        pixels[k] = (k / columns / side + k % columns / side) % 2 != 0 ? light : dark;
    }
    save(FIF_PNG, make_gray(width, height, pixels).get(), path);
}

// Whatever the address-space limit, from too little to load the page to
// enough, a run either writes the complete result or fails and leaves the
// earlier result as it was. The TIFF writer, for one, reports running out of
// memory for its strip and then returns success with an empty file.
TEST(BadInput, RunningOutOfMemory) {
#ifdef ENTROSPLIT_SANITIZE
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit here";
#endif
    scratch_directory dir;
    // Large enough that the TIFF writer's strip does not fit in what the
    // engine has released.
    save_checkerboard(dir.path("big.png"), 5000, 4000, 50, 40, 200);
    // One thread: how much memory a run needs must not depend on how the
    // threads happen to be scheduled.
    const std::vector<std::string> arguments = {"-j", "1", "big.png", "3"};
    ASSERT_EQ(dir.run(arguments).status, 0);
    const bitmap_handle reference(FreeImage_Load(FIF_TIFF, dir.path("filtered.tif").c_str(), 0));
    ASSERT_TRUE(reference);
    const std::string expected_bits = bits_of(reference.get());
    const std::string previous = "previous result";

    int written = 0, failed = 0;
    const auto run_limited = [&](uint64_t kilobytes) {
        write_file(dir.path("filtered.tif"), previous);
        const run_result run = dir.run(arguments, "prlimit --as=" + std::to_string(kilobytes * 1024));
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"big.png", "filtered.tif"}))
            << kilobytes << " KiB";
        if (run.status == 0) {
            ++written;
            const bitmap_handle output(FreeImage_Load(FIF_TIFF, dir.path("filtered.tif").c_str(), 0));
            EXPECT_TRUE(output && bits_of(output.get()) == expected_bits) << kilobytes << " KiB\n" << run.err;
        } else {
            ++failed;
            EXPECT_EQ(run.status, 1) << kilobytes << " KiB\n" << run.out << run.err;
            EXPECT_EQ(read_file(dir.path("filtered.tif")), previous) << kilobytes << " KiB";
        }
        return run;
    };

    // The smallest limit, to 256 KiB, under which the whole run succeeds.
    uint64_t failing = 1024, working = 1024 * 1024;
    while (working - failing > 256) {
        const uint64_t middle = (failing + working) / 2;
        (run_limited(middle).status == 0 ? working : failing) = middle;
    }
    // Below it in small steps, down to where even the load fails; finest
    // just below, where the save runs out.
    bool engine_ran_out = false;
    for (uint64_t limit = working + 256, step = 128;; limit -= step) {
        const run_result run = run_limited(limit);
        engine_ran_out = engine_ran_out || run.err == "entrosplit: not enough memory\n";
        if (run.out.ends_with("File \"big.png\" not found.\n")) {
            break;
        }
        if (limit + 4096 < working) {
            step = 1024;
        }
    }
    EXPECT_TRUE(engine_ran_out);
    EXPECT_GT(written, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace

namespace {

// Under an address-space limit the outcome does not depend on how the
// threads happen to run: every band's memory is taken up front, by one
// thread, so the same limit gives the same result every time, even at the
// very edge of what the run needs.
TEST(BadInput, TheSameMemoryLimitGivesTheSameOutcome) {
#ifdef ENTROSPLIT_SANITIZE
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit here";
#endif
    scratch_directory dir;
    save_checkerboard(dir.path("page.png"), 3000, 2000, 40, 30, 210);
    const auto succeeds = [&](uint64_t kilobytes) {
        return dir.run({"-j", "8", "page.png", "3"}, "prlimit --as=" + std::to_string(kilobytes * 1024))
                   .status == 0;
    };
    uint64_t failing = 1024, working = 1024 * 1024;
    ASSERT_TRUE(succeeds(working));
    while (working - failing > 64) {
        const uint64_t middle = (failing + working) / 2;
        (succeeds(middle) ? working : failing) = middle;
    }
    for (int run = 0; run < 10; ++run) {
        EXPECT_TRUE(succeeds(working)) << working << " KiB, run " << run;
        EXPECT_FALSE(succeeds(failing)) << failing << " KiB, run " << run;
    }
}

}  // namespace
