// Time per pixel of the whole engine on document-like pages, by page size
// and region size, and of the background normalisation that may come
// before it. Arguments: megapixels, region size or tile size, threads.
#include <entrosplit/threshold.h>
#include "document_page.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace entrosplit;

namespace {

FIBITMAP* page_of(int megapixels) {
    static std::map<int, FIBITMAP*> pages;
    FIBITMAP*& page = pages[megapixels];
    if (!page) {
        page = make_document_page(megapixels);
    }
    return page;
}

void threshold_page(benchmark::State& state) {
    FIBITMAP* page = page_of(static_cast<int>(state.range(0)));
    const auto n = static_cast<int32_t>(state.range(1));
    const auto threads = static_cast<int>(state.range(2));
    for (auto _ : state) {
        FIBITMAP* output = threshold_entropy_2d(page, n, threads, nullptr);
        benchmark::DoNotOptimize(output);
        FreeImage_Unload(output);
    }
    const double pixels = double(FreeImage_GetWidth(page)) * FreeImage_GetHeight(page);
    // Seconds per pixel, shown with an SI prefix (n for nanoseconds).
    state.counters["per_pixel"] =
        benchmark::Counter(pixels * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(threshold_page)
    ->ArgNames({"MP", "n", "threads"})
    ->ArgsProduct({{1, 16, 64}, {1, 3, 15, 51, 301, 2901, 65535}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void normalize_page(benchmark::State& state) {
    FIBITMAP* page = page_of(static_cast<int>(state.range(0)));
    const auto tile_size = static_cast<int32_t>(state.range(1));
    const auto threads = static_cast<int>(state.range(2));
    const unsigned width = FreeImage_GetWidth(page);
    const unsigned height = FreeImage_GetHeight(page);
    bitmap_handle output(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8));
    const gray_pixels input = {FreeImage_GetBits(page), static_cast<ptrdiff_t>(FreeImage_GetPitch(page)),
                               width, height};
    for (auto _ : state) {
        const bool done = normalize_background(input, tile_size, threads, FreeImage_GetBits(output.get()),
                                               static_cast<ptrdiff_t>(FreeImage_GetPitch(output.get())));
        benchmark::DoNotOptimize(done);
    }
    const double pixels = double(width) * height;
    state.counters["per_pixel"] =
        benchmark::Counter(pixels * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Tiles of a sixth of an inch at 72, 150, 300 and 600 dpi.
BENCHMARK(normalize_page)
    ->ArgNames({"MP", "tile", "threads"})
    ->ArgsProduct({{1, 16, 64}, {12, 25, 50, 100}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
