// Arbitrary bytes as an input file, through the program's whole run: load,
// checks, engine and save, in a scratch directory of its own.
#include "common/exit_status.h"
#include "common/messages.h"
#include "input/input_source.h"
#include "run_pages.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* input_name = "input";
// Decoding a believable header of a huge image takes minutes and gigabytes;
// that is the library's business, not what this target looks for.
constexpr uint64_t max_pixels = uint64_t{1} << 22;

// TARGA files are left out too: FreeImage's decoder is known to crash on
// damaged ones (fuzz/crashers/library), which the program survives by
// decoding in a child process.
bool worth_running(const char* path) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
    if (format == FIF_UNKNOWN) {
        return true;  // the run ends before any decoding
    }
    if (format == FIF_TARGA) {
        return false;
    }
    if (!FreeImage_FIFSupportsNoPixels(format)) {
        return false;
    }
    FIBITMAP* header = FreeImage_Load(format, path, FIF_LOAD_NOPIXELS);
    if (!header) {
        return true;
    }
    const uint64_t pixels = uint64_t{FreeImage_GetWidth(header)} * FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    return pixels <= max_pixels;
}

// The program ends a decoder that would never stop by ending its image
// process; here that would end the fuzzer. FreeImage's own decoders, the
// ones that run away, end their decoding on a thrown message, so the
// target throws one instead and the load fails as any other.
[[noreturn]] void end_decoding(const input_source&) {
    throw "a decoder that never stops";
}

char scratch[] = "/tmp/entrosplit-file-fuzz-XXXXXX";

void remove_scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!mkdtemp(scratch) || chdir(scratch) != 0) {
        std::abort();
    }
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(input_name, "wb");
    if (!file) {
        std::abort();
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    if (!worth_running(input_name)) {
        return 0;
    }
    // In this process, so that the fuzzer sees what the run covers; the
    // library faults it finds are kept in fuzz/crashers/library, which the
    // test suite runs through the real program.
    const int output = open("output", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (output < 0) {
        std::abort();
    }
    run_options options;
    options.input_path = input_name;
    options.region_size = 3;
    options.threads = 1;
    const pages_job job = {&options, "output", output, 0, nullptr, nullptr, end_decoding};
    const int status = run_pages(job);
    close(output);
    if (status != exit_written && status != exit_failed) {
        __builtin_trap();
    }
    return 0;
}
