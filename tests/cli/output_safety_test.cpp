// What the program does with the files and descriptors it is given, run end
// to end: closed standard descriptors, the output named through links or
// over the input, names at the system's limit, slow or non-blocking
// readers and writers.
#include "run_binary.h"
#include "test_bitmaps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <entrosplit/freeimage.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using namespace entrosplit;

namespace {

bool is_image(const std::filesystem::path& path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    const bitmap_handle image(format == FIF_UNKNOWN ? nullptr : FreeImage_Load(format, path.c_str(), 0));
    return image && FreeImage_GetBPP(image.get()) == 1;
}

// Runs a bash script in dir's work directory with $E the binary; its
// status.
int run_script(const scratch_directory& dir, const std::string& script) {
    const std::string command = "cd '" + dir.work().string() + "' && E='" ENTROSPLIT_BINARY "' bash -c '" +
                                script + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutputSafety, ClosedStandardDescriptorsNeverBecomeTheOutput) {
    scratch_directory dir;
    save(FIF_PNG, make_random(40, 30, 1).get(), dir.path("small.png"));
    write_file(dir.path("damaged.tif"),
               read_file(ENTROSPLIT_SOURCE_DIR "/tests/cli/fixtures/damaged-middle-page.tif"));
    // Standard error closed under -v, standard output closed under a
    // library message, standard input closed: the output is the image alone.
    EXPECT_EQ(run_script(dir, "$E -v -o y.png small.png 3 2>&-"), 0);
    EXPECT_TRUE(is_image(dir.path("y.png")));
    EXPECT_EQ(run_script(dir, "$E -o x.png damaged.tif 3 >&-"), 0);
    EXPECT_TRUE(is_image(dir.path("x.png")));
    EXPECT_EQ(run_script(dir, "$E -o z.png small.png 3 <&-"), 0);
    EXPECT_TRUE(is_image(dir.path("z.png")));
    // The image has nowhere to go.
    EXPECT_EQ(run_script(dir,
                         "$E -o - small.png 3 >&- 2>err; s=$?; [ \"$(cat err)\" = "
                         "\"entrosplit: cannot write to standard output\" ] && exit $s"),
              1);
}

TEST(OutputSafety, TheOutputIsReplacedAsUsersExpect) {
    scratch_directory dir;
    save(FIF_PNG, make_random(40, 30, 2).get(), dir.path("scan.png"));
    const std::string scan = read_file(dir.path("scan.png"));

    // Through a symbolic link, dangling or not, to its target; the link stays.
    std::filesystem::create_directory(dir.path("results"));
    std::filesystem::create_symlink("results/page.tif", dir.path("link.tif"));
    std::filesystem::create_symlink("results/new.tif", dir.path("dangling.tif"));
    write_file(dir.path("results/page.tif"), "earlier");
    for (const char* link : {"link.tif", "dangling.tif"}) {
        EXPECT_EQ(dir.run({"-o", link, "scan.png", "3"}).status, 0) << link;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path(link))) << link;
        EXPECT_TRUE(is_image(dir.path(link))) << link;
    }
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"dangling.tif", "link.tif", "results", "scan.png"}));
    // A relative link's target lies beside the link, not in the working folder.
    std::filesystem::create_symlink("page.tif", dir.path("results/current.tif"));
    EXPECT_EQ(dir.run({"-o", "results/current.tif", "scan.png", "3"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("results/current.tif")));
    EXPECT_TRUE(is_image(dir.path("results/page.tif")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("page.tif")));

    // The replaced file's mode is kept, execute bits too; a new file gets
    // 0666 less the umask.
    struct stat status;
    for (const mode_t mode : {0640u, 0755u}) {
        write_file(dir.path("private.tif"), "earlier");
        chmod(dir.path("private.tif").c_str(), mode);
        EXPECT_EQ(dir.run({"-o", "private.tif", "scan.png", "3"}).status, 0);
        ASSERT_EQ(stat(dir.path("private.tif").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
    }
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(dir.path("results/new.tif").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);

    // The input itself, by its name or through a link, is refused untouched.
    std::filesystem::create_symlink("scan.png", dir.path("same.png"));
    for (const char* output : {"scan.png", "same.png"}) {
        const run_result run = dir.run({"-o", output, "scan.png", "3"});
        EXPECT_EQ(run.status, 2) << output;
        EXPECT_EQ(run.err,
                  "entrosplit: " + std::string(output) + " is the input file; name another output\n");
        EXPECT_EQ(read_file(dir.path("scan.png")), scan);
    }

    // Or given as a standard descriptor open on it: -o FILE with FILE on
    // standard input, -o - with standard output open on the input; or as a
    // descriptor's name, which has no format of its own.
    for (const auto& [script, output] :
         {std::pair{"$E -o scan.png - 3 <scan.png", "scan.png"},
          {"$E -o - scan.png 3 1<>scan.png", "standard output"},
          {"$E -o /proc/self/fd/3 scan.png 3 3<scan.png", "/proc/self/fd/3"}}) {
        EXPECT_EQ(run_script(dir, std::string(script) +
                                      " 2>../err; s=$?; [ \"$(cat ../err)\" = \"entrosplit: " + output +
                                      " is the input file; name another output\" ] && exit $s"),
                  2)
            << script;
        EXPECT_EQ(read_file(dir.path("scan.png")), scan) << script;
    }

    // The longest name the system takes, though the temporary name beside
    // it must be shorter.
    const std::string longest = std::string(251, 'a') + ".tif";
    EXPECT_EQ(dir.run({"-o", longest, "scan.png", "3"}).status, 0);
    EXPECT_TRUE(is_image(dir.path(longest)));
}

TEST(OutputSafety, AReaderThatNeverReadsIsEndedByTheTimeout) {
    scratch_directory dir;
    // Noise: its 1-bit TIFF is far more than a pipe holds.
    save(FIF_PNG, make_random(1500, 1500, 3).get(), dir.path("noise.png"));
    // A FIFO held open for reading by the shell, and never read.
    EXPECT_EQ(run_script(dir,
                         "mkfifo stalled; exec 3<>stalled; timeout 60 $E --timeout 2 -o - noise.png 3 "
                         ">stalled 2>err; s=$?; [ \"$(cat err)\" = \"entrosplit: noise.png took more "
                         "than 2 seconds (--timeout)\" ] && exit $s"),
              1);
}

// A new output that cannot be made is reported with the system's reason
// for the creation itself, not for a look at the name afterwards.
TEST(OutputSafety, AnOutputThatCannotBeMadeGivesTheSystemsReason) {
    // sysfs lets nobody create a file, root included.
    const char* folder = "/sys/kernel";
    const int probe =
        open((std::string(folder) + "/entrosplit-probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const int reason = errno;
    if (probe >= 0 || reason == ENOENT) {
        if (probe >= 0) {
            close(probe);
        }
        GTEST_SKIP() << folder << " takes new files here";
    }
    scratch_directory dir;
    save(FIF_PNG, make_random(40, 30, 4).get(), dir.path("scan.png"));
    const run_result run = dir.run({"--dpi", "300", "-o", std::string(folder) + "/new.tif", "scan.png", "3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "entrosplit: cannot write " + std::string(folder) +
                           "/new.tif: " + std::strerror(reason) + "\n");
}

// Standard output's image is held in $TMPDIR first: a file there that
// cannot be written (a full folder, a file size limit) is named, not
// standard output.
TEST(OutputSafety, AFullTemporaryDirectoryIsNamed) {
    scratch_directory dir;
    save(FIF_PNG, make_random(200, 200, 5).get(), dir.path("noise.png"));
    const std::string folder = dir.work().string();
    const run_result run = dir.run({"--dpi", "300", "-o", "-", "noise.png", "3"},
                                   "TMPDIR='" + folder + "' prlimit --fsize=1000");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.ends_with("entrosplit: cannot write the temporary file in " + folder +
                                  " (TMPDIR): File too large\n"))
        << run.err;
}

// A FIFO output is opened once it has a reader: under --timeout not past
// it, and without, saying once, after a second, that the run waits.
TEST(OutputSafety, AFifoOutputWaitsForItsReader) {
    scratch_directory dir;
    save(FIF_PNG, make_random(40, 30, 4).get(), dir.path("scan.png"));
    EXPECT_EQ(run_script(dir,
                         "mkfifo unread; timeout 60 $E --timeout 1 -o unread scan.png 3 2>../err; s=$?; "
                         "grep -qx \"entrosplit: scan.png took more than 1 second (--timeout)\" ../err && "
                         "! grep -q waiting ../err && exit $s"),
              1);
    EXPECT_EQ(run_script(dir,
                         "mkfifo late; (sleep 2; cat late >../got.tif) & timeout 60 $E -o late scan.png 3 "
                         "2>../err; s=$?; wait; [ \"$(grep -c \"^entrosplit: waiting for a reader of late$\" "
                         "../err)\" = 1 ] && exit $s"),
              0);
    EXPECT_TRUE(is_image(dir.work() / "../got.tif"));
}

// Runs the binary with non-blocking standard input and output pipes, fed
// and drained slowly; returns its status and what it wrote.
run_result run_non_blocking(const scratch_directory& dir, const std::string& input) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        return {-1, "", ""};
    }
    fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[1]);
        close(out[0]);
        if (chdir(dir.work().c_str()) == 0) {
            execl(ENTROSPLIT_BINARY, ENTROSPLIT_BINARY, "-o", "-", "-", "3", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // Half the input, a pause in which the program finds nothing to read,
    // then the rest.
    const size_t half = input.size() / 2;
    const bool fed =
        write(in[1], input.data(), half) == static_cast<ssize_t>(half) && usleep(200000) == 0 &&
        write(in[1], input.data() + half, input.size() - half) == static_cast<ssize_t>(input.size() - half);
    close(in[1]);
    usleep(200000);  // the output pipe fills before anything drains it
    std::string written;
    char buffer[4096];
    for (ssize_t got = 0; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {fed && WIFEXITED(status) ? WEXITSTATUS(status) : -1, written, ""};
}

TEST(OutputSafety, NonBlockingStandardStreamsAreWaitedOn) {
    scratch_directory dir;
    save(FIF_PNG, make_random(900, 700, 4).get(), dir.path("noise.png"));
    ASSERT_EQ(dir.run({"noise.png", "3"}).status, 0);
    const run_result run = run_non_blocking(dir, read_file(dir.path("noise.png")));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, read_file(dir.path("filtered.tif")));
}

}  // namespace
