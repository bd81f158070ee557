// Time per pixel of the engine on test pages, by page (0 document-like, 1
// photograph-like), page size, region size and threads: the whole engine,
// and each of its stages on its own (the first pass with the merge of the
// bands' tables, the threshold search, the second pass); and of the
// background normalisation that may come before it, on document-like pages.
#include <entrosplit/freeimage.h>
#include "document_page.h"
#include "engine_passes.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace entrosplit;

namespace {

// Builds each page on first request and keeps it for the life of the process, so benchmarks share
// it and must not unload it. Callers fetch it before their timing loop, which keeps the painting
// out of the measurements.
FIBITMAP* page_of(int kind, int megapixels) {
    static std::map<std::pair<int, int>, FIBITMAP*> pages;
    // The lookup inserts a null entry for a new key; the reference lets the assignment below fill
    // it in place. A page that could not be allocated stays null and is tried again next time.
    FIBITMAP*& page = pages[{kind, megapixels}];
    if (!page) {
        page = kind == 1 ? make_photo_page(megapixels) : make_document_page(megapixels);
    }
    return page;
}

// The engine's own view of the page, bottom row first as FreeImage keeps it.
detail::scan_lines pixels_of(FIBITMAP* page) {
    return {FreeImage_GetBits(page), static_cast<ptrdiff_t>(FreeImage_GetPitch(page)),
            FreeImage_GetWidth(page), FreeImage_GetHeight(page)};
}

// Seconds per pixel, shown with an SI prefix (n for nanoseconds).
void count_per_pixel(benchmark::State& state, FIBITMAP* page) {
    const double pixels = double(FreeImage_GetWidth(page)) * FreeImage_GetHeight(page);
    // The rate is pixels per second and the inversion turns it into seconds per pixel: 10
    // iterations over 16 million pixels in 0.4 s are 400 million a second, shown as 2.5n. Call
    // this after the timing loop, when the iteration count is final.
    state.counters["per_pixel"] =
        benchmark::Counter(pixels * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times the whole call as a user of bitmaps meets it: making the output bitmap and releasing it
// are inside the loop.
void threshold_page(benchmark::State& state) {
    FIBITMAP* page = page_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto n = static_cast<int32_t>(state.range(2));
    const auto threads = static_cast<int>(state.range(3));
    for (auto _ : state) {
        FIBITMAP* output = threshold_entropy_2d(page, n, threads, nullptr);
        benchmark::DoNotOptimize(output);
        FreeImage_Unload(output);
    }
    count_per_pixel(state, page);
}

// In the order the engine runs them; each stage works on what the ones before it left in the run.
enum class stage { count_pairs, search, classify };

// One stage, the others run once beforehand.
void engine_stage(benchmark::State& state, stage timed) {
    FIBITMAP* page = page_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto n = static_cast<int32_t>(state.range(2));
    const auto threads = static_cast<int>(state.range(3));
    const detail::scan_lines input = pixels_of(page);
    // One bit a pixel, rounded up to whole bytes: 3508 pixels take 439 bytes.
    const auto stride = static_cast<ptrdiff_t>((input.width + 7) / 8);
    std::vector<uint8_t> bits(static_cast<size_t>(stride * input.height));
    const detail::bilevel_lines output = {bits.data(), stride};
    detail::engine_run run;
    // The || stops at a failed preparation, so pairs are never counted on an unprepared run.
    // Either failure skips the benchmark before its loop begins.
    if (!detail::prepare_engine_run(run, input, n, detail::bands_for(input, n, threads)) ||
        !detail::count_pairs_pass(run)) {
        state.SkipWithError("out of memory");
        return;
    }
    // Run once here so that classify has thresholds to apply when it is the stage being timed.
    detail::select_pass(run);
    for (auto _ : state) {
        switch (timed) {
            case stage::count_pairs:
                benchmark::DoNotOptimize(detail::count_pairs_pass(run));
                break;
            case stage::search:
                detail::select_pass(run);
                // The pass leaves its result in the run, so the thresholds are what has to be
                // marked as used.
                benchmark::DoNotOptimize(run.thresholds);
                break;
            case stage::classify:
                detail::classify_pass(run, output);
                // Makes the compiler treat the bits written as observed, as nothing here reads
                // them back.
                benchmark::ClobberMemory();
                break;
        }
    }
    count_per_pixel(state, page);
}

// BENCHMARK registers a function that takes only the state, under the function's own name, so each
// stage gets a thin wrapper; the engine's pass of the same name is reached through detail::.
void count_pairs_pass(benchmark::State& state) {
    engine_stage(state, stage::count_pairs);
}
void search(benchmark::State& state) {
    engine_stage(state, stage::search);
}
void classify_pass(benchmark::State& state) {
    engine_stage(state, stage::classify);
}

// 2 pages, 3 sizes, 9 region sizes and 3 thread counts make 162 runs. Real time is used because
// processor time of the calling thread alone would leave out work done on other threads.
BENCHMARK(threshold_page)
    ->ArgNames({"page", "MP", "n", "threads"})
    ->ArgsProduct({{0, 1}, {1, 16, 64}, {1, 3, 15, 51, 257, 258, 301, 2901, 65535}, {1, 2, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One size only, so 42 runs a stage. The semicolon is left to the place of use.
#define ENGINE_STAGE(name)                                                            \
    BENCHMARK(name)                                                                   \
        ->ArgNames({"page", "MP", "n", "threads"})                                    \
        ->ArgsProduct({{0, 1}, {16}, {3, 51, 257, 258, 301, 2901, 65535}, {1, 2, 8}}) \
        ->Unit(benchmark::kMillisecond)                                               \
        ->UseRealTime()

ENGINE_STAGE(count_pairs_pass);
ENGINE_STAGE(search);
ENGINE_STAGE(classify_pass);

void normalize_page(benchmark::State& state) {
    FIBITMAP* page = page_of(0, static_cast<int>(state.range(0)));
    const auto tile_size = static_cast<int32_t>(state.range(1));
    const auto threads = static_cast<int>(state.range(2));
    const unsigned width = FreeImage_GetWidth(page);
    const unsigned height = FreeImage_GetHeight(page);
    // Allocated once outside the loop, unlike the output of threshold_page, so the figures hold
    // the normalisation alone.
    bitmap_handle output(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8));
    // Rows are stepped by the pitch, not the width, because FreeImage pads scan lines to 4 bytes:
    // 877 pixels occupy 880. Input and output both start at the bottom row, so they correspond.
    const gray_pixels input = {FreeImage_GetBits(page), static_cast<ptrdiff_t>(FreeImage_GetPitch(page)),
                               width, height};
    for (auto _ : state) {
        const status done = normalize_background(input, tile_size, threads, FreeImage_GetBits(output.get()),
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

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
