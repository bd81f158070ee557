// The native engine's side of bench/wasm_engine_bench.mjs, which holds the
// WebAssembly engine to it on the same page:
//
//   engine_timing page MEGAPIXELS
//     writes a document-like test page as "WIDTH HEIGHT\n" and its gray
//     rows, top row first;
//   engine_timing time WIDTH HEIGHT REGION_SIZE ROUNDS [THREADS] < gray
//     thresholds the gray rows on THREADS threads (one by default) ROUNDS
//     times and prints each run's milliseconds, one a line.
#include "document_page.h"

#include <entrosplit/threshold.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int write_page(double megapixels) {
    FIBITMAP* page = make_document_page(megapixels);
    if (!page) {
        return 1;
    }
    const unsigned width = FreeImage_GetWidth(page);
    const unsigned height = FreeImage_GetHeight(page);
    std::printf("%u %u\n", width, height);
    for (unsigned row = 0; row < height; ++row) {
        std::fwrite(FreeImage_GetScanLine(page, static_cast<int>(height - 1 - row)), 1, width, stdout);
    }
    FreeImage_Unload(page);
    return 0;
}

int time_engine(int64_t width, int64_t height, int32_t region_size, int rounds, int threads) {
    const auto pixels = static_cast<size_t>(width * height);
    std::vector<uint8_t> gray(pixels);
    if (std::fread(gray.data(), 1, pixels, stdin) != pixels) {
        std::fprintf(stderr, "engine_timing: short input\n");
        return 2;
    }
    const int64_t line_bytes = (width + 7) / 8;
    std::vector<uint8_t> bits(static_cast<size_t>(line_bytes * height));
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const entrosplit::status done = entrosplit::threshold_entropy_2d(
            {gray.data(), width, width, height}, region_size, threads, {bits.data(), line_bytes});
        const std::chrono::duration<double, std::milli> taken = std::chrono::steady_clock::now() - start;
        if (done != entrosplit::status::ok) {
            return 1;
        }
        std::printf("%.3f\n", taken.count());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "page") == 0) {
        return write_page(std::atof(argv[2]));
    }
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "time") == 0) {
        return time_engine(std::atoll(argv[2]), std::atoll(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                           argc == 7 ? std::atoi(argv[6]) : 1);
    }
    std::fprintf(stderr,
                 "usage: engine_timing page MEGAPIXELS\n"
                 "       engine_timing time WIDTH HEIGHT REGION_SIZE ROUNDS [THREADS] < gray\n");
    return 2;
}
