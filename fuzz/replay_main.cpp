// Runs a fuzz target over files and directories of inputs without libFuzzer,
// so the seed corpus and every crasher found replay as ordinary tests. Each
// input runs in a process of its own, so that one that ends its process
// (as a decoder that never stops does) leaves the others to run, and one
// that crashes is named.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int k = 1; k < argc; ++k) {
        if (std::filesystem::is_directory(argv[k])) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[k])) {
                inputs.push_back(entry.path());
            }
        } else {
            inputs.emplace_back(argv[k]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    // Absolute paths: the target may change directory when it starts.
    for (auto& input : inputs) {
        input = std::filesystem::absolute(input);
    }
    std::printf("replaying %zu inputs\n", inputs.size());
    std::fflush(stdout);
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    int failures = 0;
    for (const auto& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            // Not exit(): what the target registered to run at the end is
            // the replayer's, run once when every input is done.
            std::fflush(nullptr);
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::printf("failed: %s\n", input.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
