// The pending output file: where it is made and with which mode, how a
// commit puts it in place through a link, that nothing stays behind a
// discard, and how messages name the output and its file.
#include "output/pending_output.h"
#include "run_binary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Follows links, so a link gives its target's mode. The mask drops the file type bits: 0100640
// comes back as 0640. A failed stat is reported and gives 0 from the zeroed struct.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status = {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A short write counts as a failure. ASSERT_EQ needs a void function and leaves only this helper,
// so the calling test still goes on to its own checks.
void write_all(int descriptor, const std::string& bytes) {
    ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The latest time the clock can hold, so that no commit in these tests ends for lack of time.
const auto no_deadline = std::chrono::steady_clock::time_point::max();

TEST(PendingOutput, MadeBesideTheTargetOfALinkWithTheReplacedFilesMode) {
    pending_output output;
    const scratch_directory dir;
    std::filesystem::create_directory(dir.path("results"));
    write_file(dir.path("results/page.tif"), "earlier");
    // Set by chmod, which the umask does not touch. 0640 also differs from the 0644 that a new
    // file gets under the usual umask of 022, so a mode that was not carried over shows.
    chmod(dir.path("results/page.tif").c_str(), 0640);
    std::filesystem::create_symlink("results/page.tif", dir.path("link.tif"));
    const int descriptor = create_pending_output(dir.path("link.tif").c_str(), output);
    ASSERT_GE(descriptor, 0);
    // Beside the target, not the link, and not yet over it.
    std::vector<std::string> results;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("results"))) {
        results.push_back(entry.path().filename().string());
    }
    // The earlier file and the pending one. Directory order is unspecified, so the next line takes
    // whichever of the two is not page.tif.
    ASSERT_EQ(results.size(), 2u);
    const std::string pending = results[0] == "page.tif" ? results[1] : results[0];
    EXPECT_TRUE(pending.starts_with("page.tif.")) << pending;
    // A dot and six characters follow the name: 8 + 1 + 6 = 15.
    EXPECT_EQ(pending.size(), std::string("page.tif.XXXXXX").size());
    EXPECT_EQ(mode_of(dir.path("results") / pending), 0640u);
    EXPECT_EQ(read_file(dir.path("results/page.tif")), "earlier");

    write_all(descriptor, "complete");
    EXPECT_EQ(commit_pending_output(output, no_deadline), commit_result::committed);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("link.tif")));
    EXPECT_EQ(read_file(dir.path("results/page.tif")), "complete");
    EXPECT_EQ(mode_of(dir.path("results/page.tif")), 0640u);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"link.tif", "results"}));
    // Nothing pending any more.
    EXPECT_EQ(commit_pending_output(output, no_deadline), commit_result::failed);
}

TEST(PendingOutput, ANewFileGetsTheModeOfAPlainOneAndADiscardLeavesNothing) {
    pending_output output;
    const scratch_directory dir;
    // The umask belongs to the whole process, so it is fixed for a known result, 0666 less 022
    // being 0644, and put back below for the tests that follow.
    const mode_t mask = umask(022);
    const int descriptor = create_pending_output(dir.path("new.tif").c_str(), output);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(dir.listing().size(), 1u);
    EXPECT_EQ(mode_of(dir.path(dir.listing()[0])), 0644u);
    discard_pending_output(output);
    umask(mask);
    EXPECT_TRUE(dir.listing().empty());
}

TEST(PendingOutput, NamesAtTheLimitAreCutShortForTheSuffix) {
    pending_output output;
    const scratch_directory dir;
    // 251 + 4 = 255 bytes, the longest file name Linux file systems commonly take, which leaves no
    // room for a suffix.
    const std::string longest = std::string(251, 'a') + ".tif";
    ASSERT_GE(create_pending_output(dir.path(longest).c_str(), output), 0);
    const std::vector<std::string> names = dir.listing();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), 255u);
    // 248 bytes of the name, a dot and six characters make 255 again. The cut takes the whole
    // extension and three of the letters.
    EXPECT_EQ(names[0].substr(0, 248), longest.substr(0, 248));
    discard_pending_output(output);
    EXPECT_TRUE(dir.listing().empty());
}

TEST(PendingOutput, StandardOutputsFileIsMadeInTheTemporaryDirectory) {
    pending_output output;
    const scratch_directory dir;
    const char* before = std::getenv("TMPDIR");
    // Copied before the first setenv, which may invalidate the pointer getenv returned. From then
    // on the pointer is only tested for null, to tell an unset variable from an empty one when it
    // is restored.
    const std::string saved = before ? before : "";
    // An empty TMPDIR counts as none.
    setenv("TMPDIR", "", 1);
    EXPECT_STREQ(standard_output_directory(), "/tmp");
    setenv("TMPDIR", dir.work().c_str(), 1);
    EXPECT_EQ(standard_output_directory(), dir.work().string());
    ASSERT_GE(create_pending_output("-", output), 0);
    const std::vector<std::string> names = dir.listing();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("entrosplit.")) << names[0];
    discard_pending_output(output);
    EXPECT_TRUE(dir.listing().empty());
    setenv("TMPDIR", dir.path("missing").c_str(), 1);
    // A missing directory is not created: the call fails, and errno is checked before another
    // system call can change it.
    EXPECT_EQ(create_pending_output("-", output), -1);
    EXPECT_EQ(errno, ENOENT);
    if (before) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(PendingOutput, NamesTheOutputAndItsFileWhereverTheFileIsMade) {
    const scratch_directory dir;
    const std::string named = dir.path("page.tif").string();
    pending_output beside;
    ASSERT_GE(create_pending_output(named.c_str(), beside), 0);
    EXPECT_FALSE(in_temporary_directory(beside));
    EXPECT_EQ(output_name(beside), named);
    // The message name is the path the user gave, without the random suffix of the file really
    // being written.
    EXPECT_EQ(pending_file_name(beside), named);
    discard_pending_output(beside);
    // Still named once the file is gone, for the message of its failure.
    EXPECT_EQ(output_name(beside), named);

    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMPDIR", dir.path("missing").c_str(), 1);
    const std::string temporary = "the temporary file in " + dir.path("missing").string() + " (TMPDIR)";
    // A device cannot be replaced by a file put in its place, so /dev/null is held in the
    // temporary directory just as standard output is.
    for (const char* path : {"-", "/dev/null"}) {
        pending_output held;
        EXPECT_EQ(create_pending_output(path, held), -1) << path;
        EXPECT_EQ(held.error, ENOENT) << path;
        EXPECT_TRUE(in_temporary_directory(held)) << path;
        // The names are filled in even though the creation failed, since the message about that
        // failure needs them.
        EXPECT_EQ(pending_file_name(held), temporary) << path;
    }
    pending_output standard;
    // The result is ignored: TMPDIR still names the missing directory, so this fails as above, and
    // only the name matters here.
    create_pending_output("-", standard);
    // Worded to follow "cannot write", as in "cannot write to standard output".
    EXPECT_STREQ(output_name(standard), "to standard output");
    pending_output device;
    create_pending_output("/dev/null", device);
    EXPECT_STREQ(output_name(device), "/dev/null");
    if (before) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

}  // namespace
