// One page's way to its result: what stops it and how that is said, what
// it keeps of the input's metadata, and the resolution the result states.
#include "page/threshold_page.h"
#include "common/exit_status.h"
#include "common/resolution.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds what one call left behind: the bitmap it returned, the exit status and the text it printed
// on each stream. The status starts as exit_written, so a refused page shows its own status only
// if threshold_page sets it.
struct page_run {
    bitmap_handle result;
    int exit_status = exit_written;
    std::string out;
    std::string err;
};

// Both streams are captured around the one call and released before returning, because googletest
// allows only one capture of a stream at a time. The page stays the caller's, and metadata goes by
// reference so that the caller can check what the call changed in it.
page_run run_page(FIBITMAP* page, const page_settings& settings, int page_number, page_metadata& metadata) {
    page_run run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    page_outcome outcome;
    run.result = threshold_page(page, settings, page_number, metadata, run.exit_status, outcome);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// As the run makes them for an output in TIFF.
page_settings settings_for(int32_t region_size) {
    page_settings settings;
    settings.input_path = "scan.png";
    settings.region_size = region_size;
    settings.threads = 1;
    settings.output_states_resolution = true;
    return settings;
}

TEST(ThresholdPage, WhatStopsAPageAndHowItIsSaid) {
    const bitmap_handle gray = make_random(16, 12, 3);
    const bitmap_handle colour(FreeImage_Allocate(16, 12, 24));
    // The rows borrow their bitmaps from the two handles above, which must outlive the table. Page
    // number 0 gives messages that name the file alone, while 2 adds "page 2" and a further line.
    const struct {
        const char* name;
        FIBITMAP* page;
        int32_t region_size;
        int page_number;
        int exit_status;
        const char* out;
        const char* err;
    } cases[] = {
        {"colour", colour.get(), 3, 0, exit_failed, "Unsupported color mode.\n",
         "entrosplit: scan.png is 24-bit colour; -g (--to-gray) converts it to 8-bit gray\n"},
        {"a colour page", colour.get(), 3, 2, exit_failed, "Unsupported color mode.\n",
         "entrosplit: scan.png page 2 is not an 8-bit bitmap\n"
         "entrosplit: scan.png page 2 is 24-bit colour; -g (--to-gray) converts it to 8-bit gray\n"},
        // Checked after the colour mode, as the usage error it is.
        {"region size", gray.get(), -1, 0, exit_usage, "",
         "entrosplit: scan.png: region size -1 is out of range: it must be between 0 and 65535\n"},
        {"colour and region size", colour.get(), -1, 0, exit_failed, "Unsupported color mode.\n",
         "entrosplit: scan.png is 24-bit colour; -g (--to-gray) converts it to 8-bit gray\n"},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so that nothing one case changes reaches the next.
        page_metadata metadata;
        const page_run run = run_page(c.page, settings_for(c.region_size), c.page_number, metadata);
        EXPECT_EQ(run.result, nullptr) << c.name;
        EXPECT_EQ(run.exit_status, c.exit_status) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
}

TEST(ThresholdPage, TurnedUprightStrippedAndGivenItsResolution) {
    const bitmap_handle page = make_random(16, 12, 4);
    FreeImage_SetDotsPerMeterX(page.get(), 0);  // a BMP's "none"
    page_settings settings = settings_for(3);
    settings.auto_orient = true;
    settings.strip = true;
    page_metadata metadata;
    // Orientation 6 is a quarter turn, so the 16 x 12 page must come out 12 wide.
    metadata.orientation = 6;
    metadata.states_resolution = false;
    metadata.xmp = "<x/>";
    const page_run run = run_page(page.get(), settings, 0, metadata);
    // Fatal on null, since the checks below read the bitmap.
    ASSERT_NE(run.result, nullptr) << run.err;
    EXPECT_EQ(FreeImage_GetWidth(run.result.get()), 12u);  // a quarter turn
    EXPECT_EQ(FreeImage_GetBPP(run.result.get()), 1u);
    // Neither the page nor a dpi setting gives a resolution here, so the default is expected.
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(run.result.get()), default_dots_per_metre);
    // Stripped of all but whether the input stated a resolution.
    EXPECT_EQ(metadata.orientation, 0);
    EXPECT_TRUE(metadata.xmp.empty());
    EXPECT_FALSE(metadata.states_resolution);

    // Starting afresh drops auto_orient and strip, so this run must leave the orientation as it
    // was.
    settings = settings_for(3);
    settings.dpi = 300;
    settings.verbose = true;
    page_metadata kept;
    kept.orientation = 6;
    const page_run stated = run_page(page.get(), settings, 2, kept);
    ASSERT_NE(stated.result, nullptr);
    // 300 dots per inch is 300 / 0.0254, about 11811 dots per metre.
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(stated.result.get()), dots_per_metre(300));
    EXPECT_EQ(kept.orientation, 6);  // not turned, so kept as a tag
    // Only the start of the line is compared, as the thresholds after it depend on the random
    // pixels.
    EXPECT_TRUE(stated.err.starts_with("entrosplit: scan.png page 2: gray threshold ")) << stated.err;
}

}  // namespace
