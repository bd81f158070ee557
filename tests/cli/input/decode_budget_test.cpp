// The processor-time budget of a decoding: how it grows with the declared
// size, and that a process over it ends with its line while one whose
// decoding is over is not limited.
#include "input/decode_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

TEST(DecodeBudget, GrowsWithTheDeclaredSize) {
    // Three seconds, and one more for every 2^22 pixels; JPEG 2000 and the
    // like decode some twenty times slower, one more for every 2^18.
    const struct {
        uint64_t width, height;
        FREE_IMAGE_FORMAT format;
        uint64_t seconds;
    } cases[] = {
        {0, 0, FIF_PNG, 3},
        {2048, 2047, FIF_PNG, 3},
        {2048, 2048, FIF_PNG, 4},
        {32768, 32768, FIF_TIFF, 3 + 256},
        {uint64_t{1} << 40, uint64_t{1} << 40, FIF_PSD, 3 + (UINT64_MAX >> 22)},
        {512, 511, FIF_JP2, 3},
        {512, 512, FIF_J2K, 4},
        {32768, 32768, FIF_J2K, 3 + 4096},
        {32768, 32768, FIF_JP2, 3 + 4096},
        {32768, 32768, FIF_JXR, 3 + 4096},
        {32768, 32768, FIF_EXR, 3 + 4096},
        {32768, 32768, FIF_RAW, 3 + 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", format " << c.format);
        EXPECT_EQ(decode_budget_seconds(c.width, c.height, c.format), c.seconds);
    }
}

double processor_seconds() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6 +
           static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

void spin_for(double seconds) {
    const double until = processor_seconds() + seconds;
    volatile uint64_t sink = 0;
    while (processor_seconds() < until) {
        for (int k = 0; k < 100000; ++k) {
            sink = sink + static_cast<uint64_t>(k);
        }
    }
}

struct child_end {
    int status;
    std::string err;
};

struct running_child {
    pid_t pid;
    int err;  // the read end of its standard error
};

// Starts body in a child process with its standard error captured.
running_child start_child(void (*body)()) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        dup2(ends[1], STDERR_FILENO);
        body();
        _exit(0);
    }
    close(ends[1]);
    return {pid, ends[0]};
}

child_end wait_for(const running_child& child) {
    std::string err;
    char buffer[256];
    for (ssize_t got = 0; (got = read(child.err, buffer, sizeof buffer)) > 0;) {
        err.append(buffer, static_cast<size_t>(got));
    }
    close(child.err);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return {status, err};
}

child_end in_child(void (*body)()) {
    return wait_for(start_child(body));
}

// What a child over a budget of one second says as it ends.
const char* const over_one_second =
    "entrosplit: decoding spin.psd took more than 1 seconds of processor time; the file is probably "
    "damaged\n";

TEST(DecodeBudget, AProcessOverItEndsWithItsLine) {
    const child_end over = in_child([] {
        enable_decode_budgets();
        start_decode_budget("spin.psd", 1);
        spin_for(30);
    });
    ASSERT_TRUE(WIFEXITED(over.status)) << over.status;
    EXPECT_EQ(WEXITSTATUS(over.status), 1);
    EXPECT_EQ(over.err, over_one_second);
}

// Under a caller's hard limit that the budget would reach, the budget ends
// a second before it: at the hard limit the process would be killed
// without a word.
TEST(DecodeBudget, EndsBeforeTheCallersHardLimit) {
    const child_end over = in_child([] {
        const rlimit hard = {2, 2};
        setrlimit(RLIMIT_CPU, &hard);
        enable_decode_budgets();
        start_decode_budget("spin.psd", 1);
        spin_for(30);
    });
    ASSERT_TRUE(WIFEXITED(over.status)) << over.status;
    EXPECT_EQ(WEXITSTATUS(over.status), 1);
    EXPECT_EQ(over.err, over_one_second);
}

// A budget of no seconds puts the limit at the next whole second of
// processor time, so a spin of a little more than one would pass it; the
// two children spin at once.
TEST(DecodeBudget, NoLimitOnceTheDecodingIsOverOrWhereNotEnabled) {
    const running_child ended_child = start_child([] {
        enable_decode_budgets();
        start_decode_budget("page.png", 0);
        end_decode_budget();
        spin_for(1.1);
    });
    const running_child not_enabled_child = start_child([] {
        start_decode_budget("page.png", 0);
        spin_for(1.1);
    });
    const child_end ended = wait_for(ended_child);
    const child_end not_enabled = wait_for(not_enabled_child);
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status << ended.err;
    EXPECT_TRUE(WIFEXITED(not_enabled.status) && WEXITSTATUS(not_enabled.status) == 0) << not_enabled.status;
}

}  // namespace
