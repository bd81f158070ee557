// Pages at once: whatever order the workers finish in, every page's lines,
// library messages (sifted across pages as one process sifts them) and
// outcome come back in the order of the pages, none after a page that
// fails, and a worker's death ends the run as it would have ended a run of
// one process.
#include "pages_at_once.h"

#include "common/exit_status.h"
#include "common/library_messages.h"
#include "common/messages.h"
#include "common/page_channel.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

struct book {
    std::string module = "module";  // the libtiff messages' module, a kind of their own
    int failing = -1;               // the page that fails, or -1
    int dying = -1;                 // the page whose worker dies, or -1
    bool by_signal = true;
    std::vector<int> taken;
    std::vector<handed_page> pages;
};

int work(void* context, int k, handed_page& page) {
    const book& run = *static_cast<book*>(context);
    // The first pages the slowest, so that later ones are done first.
    usleep(static_cast<useconds_t>(k < 4 ? (4 - k) * 20000 : 0));
    complain("page %d", k);
    TIFFError(run.module.c_str(), "damaged at %d", k);
    say_text(stdout, "out " + std::to_string(k) + "\n");
    if (k == run.dying) {
        usleep(100000);
        if (run.by_signal) {
            raise(SIGABRT);
        }
        say_direct_error("entrosplit: gone\n");
        _exit(exit_failed);
    }
    page.thresholded = true;
    page.metadata.texts.push_back({TIFFTAG_PAGENAME, "name " + std::to_string(k)});
    page.metadata.states_resolution = k % 2 == 0;
    page.page.width = static_cast<uint32_t>(k);
    page.page.x_resolution = 300.5;
    page.page.strip.assign(static_cast<size_t>(k) * 1000, static_cast<uint8_t>(k));
    return k == run.failing ? exit_failed : exit_written;
}

void starting(void*, int k) {
    complain("start %d", k);
}

int take(void* context, int k, const handed_page& page) {
    book& run = *static_cast<book*>(context);
    run.taken.push_back(k);
    run.pages.push_back(page);
    return page.status;
}

// What page k says, its start said first.
std::string said_of(int k, const std::string& module) {
    std::string said =
        "entrosplit: start " + std::to_string(k) + "\nentrosplit: page " + std::to_string(k) + "\n";
    // A kind of libtiff message is shown three times in a run, whichever
    // process read the page.
    return k < 3 ? said + "entrosplit: " + module + ": damaged at " + std::to_string(k) + ".\n" : said;
}

std::string said_up_to(int last, const std::string& module = "module") {
    std::string said;
    for (int k = 0; k <= last; ++k) {
        said += said_of(k, module);
    }
    return said;
}

int run(book& pages, int count, int workers) {
    install_library_message_handlers();
    int status = -1;
    EXPECT_TRUE(run_pages_at_once({count, work, starting, take, &pages}, workers, status));
    return status;
}

TEST(PagesAtOnce, EveryPageInOrderWithItsLines) {
    book pages;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(pages, 12, 4), exit_written);
    finish_library_messages();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, said_up_to(11) + "entrosplit: 9 more TIFF library messages like these dropped\n");
    std::string expected_out;
    for (int k = 0; k < 12; ++k) {
        expected_out += "out " + std::to_string(k) + "\n";
    }
    EXPECT_EQ(out, expected_out);
    ASSERT_EQ(pages.taken.size(), 12u);
    for (int k = 0; k < 12; ++k) {
        const handed_page& page = pages.pages[static_cast<size_t>(k)];
        EXPECT_EQ(pages.taken[static_cast<size_t>(k)], k);
        EXPECT_TRUE(page.thresholded);
        EXPECT_EQ(page.metadata.states_resolution, k % 2 == 0);
        ASSERT_EQ(page.metadata.texts.size(), 1u);
        EXPECT_EQ(page.metadata.texts[0].second, "name " + std::to_string(k));
        EXPECT_EQ(page.page.width, static_cast<uint32_t>(k));
        EXPECT_EQ(page.page.x_resolution, 300.5);
        EXPECT_EQ(page.page.strip,
                  std::vector<uint8_t>(static_cast<size_t>(k) * 1000, static_cast<uint8_t>(k)));
    }
}

TEST(PagesAtOnce, AFailingPageEndsTheRunAtItsPlace) {
    for (const int failing : {0, 2, 5, 11}) {
        book pages;
        pages.failing = failing;
        pages.module = "module " + std::to_string(failing);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(pages, 12, 3), exit_failed);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), said_up_to(failing, pages.module)) << failing;
        EXPECT_EQ(pages.taken.size(), static_cast<size_t>(failing) + 1) << failing;
    }
}

TEST(PagesAtOnceDeathTest, AWorkerKilledKillsTheRunAfterItsPagesLines) {
    book pages;
    pages.dying = 3;
    // The pages before it said, its own lines up to its end, none after.
    const std::string said = said_up_to(3);
    EXPECT_EXIT(run(pages, 8, 4), testing::KilledBySignal(SIGABRT),
                std::string("^").append(said).append("$"));
}

TEST(PagesAtOnceDeathTest, AWorkerEndedEndsTheRunWithItsStatusAndLastLine) {
    book pages;
    pages.dying = 2;
    pages.by_signal = false;
    const std::string said = said_up_to(2).append("entrosplit: gone\n$");
    EXPECT_EXIT(run(pages, 8, 4), testing::ExitedWithCode(exit_failed), std::string("^").append(said));
}

}  // namespace
