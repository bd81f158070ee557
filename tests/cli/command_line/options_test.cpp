// The option parser on its own: what each value-taking option accepts, at
// and past its limits, and what it leaves in the options.
#include "options.h"

#include <gtest/gtest.h>

#include <entrosplit/threshold.h>

#include <string>
#include <vector>

namespace {

// Parses `entrosplit WORDS... page.png 3`; storage holds the words, which
// the options point into.
command parse(const std::vector<std::string>& words, std::vector<std::string>& storage,
              run_options& options) {
    // The vector must reach its final length before any pointer is taken: a later insertion could
    // reallocate it and leave argv dangling.
    storage = {"entrosplit"};
    storage.insert(storage.end(), words.begin(), words.end());
    storage.insert(storage.end(), {"page.png", "3"});
    std::vector<char*> argv;
    for (std::string& word : storage) {
        argv.push_back(word.data());
    }
    // As in main's argv, a null pointer follows the last word; it is not counted, since the count
    // passed on is storage.size().
    argv.push_back(nullptr);
    // Whatever the parser prints about a refused value is captured and thrown away; the tests look
    // only at the returned command and the options.
    testing::internal::CaptureStderr();
    const command parsed = parse_command_line(static_cast<int>(storage.size()), argv.data(), options);
    testing::internal::GetCapturedStderr();
    return parsed;
}

TEST(Options, ValuesAtAndPastTheirLimits) {
    // Pixel limits run up to 2^64 - 1, and 2^64 is refused rather than wrapped to 0. A limit of 0
    // is accepted, whereas a timeout or thread count of 0 is not.
    const struct {
        std::vector<std::string> words;
        bool accepted;
    } cases[] = {
        {{"--timeout", "1000000"}, true},
        {{"--timeout", "1000000.5"}, false},
        {{"--timeout", "0.5"}, true},
        {{"--timeout", ".5"}, true},
        {{"--timeout", "0"}, false},
        {{"--timeout", "1e7"}, false},
        {{"--timeout", "0x10"}, false},
        {{"--timeout", "-1"}, false},
        {{"--timeout", "1.2.3"}, false},
        {{"--timeout", ""}, false},
        {{"-j", "1"}, true},
        {{"-j", std::to_string(entrosplit::max_threads)}, true},
        {{"-j", std::to_string(entrosplit::max_threads + 1)}, false},
        {{"-j", "0"}, false},
        {{"--dpi", "1"}, true},
        {{"--dpi", std::to_string(max_dpi)}, true},
        {{"--dpi", std::to_string(max_dpi + 1)}, false},
        {{"--max-pixels", "0"}, true},
        {{"--max-pixels", "9223372036854775807"}, true},
        {{"--max-pixels", "18446744073709551615"}, true},
        {{"--max-pixels", "18446744073709551616"}, false},
        {{"--max-total-pixels", "0"}, true},
        {{"--max-total-pixels", "18446744073709551615"}, true},
        {{"--max-total-pixels", "18446744073709551616"}, false},
        {{"--max-total-pixels", "-1"}, false},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so that no value carries over from the one before.
        run_options options;
        std::vector<std::string> storage;
        const command parsed = parse(c.words, storage, options);
        EXPECT_EQ(parsed == command::run, c.accepted) << c.words[0] << " " << c.words[1];
        // Not running is not enough: a refused value must give command::invalid, not some other
        // command.
        if (!c.accepted) {
            EXPECT_EQ(parsed, command::invalid) << c.words[0] << " " << c.words[1];
        }
    }
}

TEST(Options, WhatTheParserLeavesInTheOptions) {
    // Storage has to outlive the last check below, because input_path and region_size_text point
    // into its strings.
    run_options options;
    std::vector<std::string> storage;
    ASSERT_EQ(parse({"--timeout", "2.5", "-j", "3", "--dpi", "300", "-o", "out.png"}, storage, options),
              command::run);
    // 2.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(options.timeout_seconds, 2.5);
    EXPECT_EQ(options.threads, 3);
    EXPECT_EQ(options.dpi, 300u);
    EXPECT_EQ(options.output_format, FIF_PNG);
    // Neither pixel limit was on the command line, so both must still hold their defaults.
    EXPECT_EQ(options.max_pixels, default_max_pixels);
    EXPECT_EQ(options.max_total_pixels, default_max_total_pixels);
    EXPECT_STREQ(options.input_path, "page.png");
    EXPECT_STREQ(options.region_size_text, "3");
}

}  // namespace
