/*
 * Runs the built binary through the shell inside a temporary tree that lasts as long as its
 * scratch_directory. Both output streams are redirected to files in the root, beside the work
 * directory the command runs in, so the captures do not turn up in listing.
 */
#include "run_binary.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Inside single quotes a POSIX shell takes every character literally except the quote itself,
// which has to close the string, add an escaped quote and reopen it. Empty text becomes '' and so
// still counts as an argument.
std::string quoted(const std::string& text) {
    std::string result(1, '\'');
    for (const char c : text) {
        if (c == '\'') {
            result.append("'\\''");
        } else {
            result.push_back(c);
        }
    }
    result.push_back('\'');
    return result;
}

}  // namespace

scratch_directory::scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "entrosplit-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    work_ = root_ / "work";
    std::filesystem::create_directory(work_);
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

run_result scratch_directory::run(const std::vector<std::string>& arguments,
                                  const std::string& prefix) const {
    std::string command("cd ");
    // prefix goes in unquoted, so the shell still interprets it.
    command.append(quoted(work_.string()))
        .append(" && ")
        .append(prefix)
        .append(" ")
        .append(quoted(ENTROSPLIT_BINARY));
    for (const std::string& argument : arguments) {
        command.append(" ").append(quoted(argument));
    }
    command.append(" >").append(quoted((root_ / "out").string()));
    command.append(" 2>").append(quoted((root_ / "err").string()));
    const int status = std::system(command.c_str());
    // A run ended by a signal yields 128 plus its number, 139 for signal 11, whether the shell
    // reports it that way or dies of it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(root_ / "out"),
            read_file(root_ / "err")};
}

std::vector<std::string> scratch_directory::listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void save(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, const std::filesystem::path& path, int flags) {
    // ASSERT_TRUE returns from this function alone; the calling test carries on after a failure.
    ASSERT_TRUE(FreeImage_Save(format, bitmap, path.c_str(), flags)) << path;
}
