// What the Python module adds to the engine: entrosplit.binarize called
// from Python against threshold_entropy_2d called directly, on the same
// 16 MP document-like numpy array, alternating them, on 1 thread and on
// every processor this process may run on. The engine writes packed bits
// as the command line has them, and one byte a pixel as binarize has them,
// both into a buffer already touched and into one allocated afresh each
// round, as a C caller that keeps none would; binarize makes a new array,
// or writes into one reused with out=. The C library mostly hands a freed
// buffer back on the next call, its pages already mapped; the rows "memory
// trimmed" return its free memory to the kernel first, so that every page
// is faulted in afresh, as on a process's first page. Also thresholds,
// which returns no array, and for scale what numpy takes to make any new
// array of the result's size. Prints the medians of time and page faults
// and the ratios. Usage: binding_bench PYTHON_PACKAGE_DIR [rounds]
#include <entrosplit/threshold.h>
#include "document_page.h"

#include <malloc.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename value>
value median(std::vector<value> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr entrosplit::status ok_status = entrosplit::status::ok;

// One call's wall time and the page faults the whole process took in it
// (every thread's): where a fresh buffer costs, the faults show it.
struct timings {
    std::vector<double> seconds;
    std::vector<long> faults;
};

long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

template <typename call>
void time_one(timings& into, call&& run) {
    const long faults = page_faults();
    const auto start = std::chrono::steady_clock::now();
    run();
    into.seconds.push_back(seconds_since(start));
    into.faults.push_back(page_faults() - faults);
}

// A line of the table: the median time and faults, then the time as a
// ratio to each of the baselines named.
void report(const char* what, const timings& measured,
            std::initializer_list<std::pair<const char*, double>> baselines) {
    const double seconds = median(measured.seconds);
    std::printf("  %-30s %.4f %6ld ", what, seconds, median(measured.faults));
    for (const auto& [name, baseline] : baselines) {
        std::printf(" x %.3f %s,", seconds / baseline, name);
    }
    std::printf("\n");
}

// The page as numpy stores it, top row first: FreeImage's scan lines in
// reverse.
py::array_t<uint8_t> array_of(FIBITMAP* page) {
    const auto width = static_cast<py::ssize_t>(FreeImage_GetWidth(page));
    const auto height = static_cast<py::ssize_t>(FreeImage_GetHeight(page));
    py::array_t<uint8_t> array({height, width});
    for (py::ssize_t row = 0; row < height; ++row) {
        std::memcpy(array.mutable_data(row, 0),
                    FreeImage_GetScanLine(page, static_cast<int>(height - 1 - row)),
                    static_cast<size_t>(width));
    }
    return array;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: binding_bench PYTHON_PACKAGE_DIR [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    const py::scoped_interpreter python;
    py::module_::import("sys").attr("path").attr("insert")(0, argv[1]);
    const py::module_ entrosplit_module = py::module_::import("entrosplit");
    const py::object binarize = entrosplit_module.attr("binarize");
    const py::object thresholds = entrosplit_module.attr("thresholds");
    const py::object full = py::module_::import("numpy").attr("full");

    FIBITMAP* page = make_document_page(16);
    const py::array_t<uint8_t> image = array_of(page);
    FreeImage_Unload(page);
    const int64_t height = image.shape(0);
    const int64_t width = image.shape(1);
    // The engine alone on the same buffer, into packed bits as the command
    // line has them.
    const entrosplit::gray_pixels input = {image.data(), image.strides(0), width, height};
    const auto row_bytes = static_cast<ptrdiff_t>((width + 7) / 8);
    std::vector<uint8_t> bits(static_cast<size_t>(row_bytes * height));
    const entrosplit::bilevel_pixels output = {bits.data(), row_bytes};
    // And into one byte a pixel, as binarize asks for, in a buffer already
    // touched: what the module adds beyond the engine's own writing.
    std::vector<uint8_t> bytes(static_cast<size_t>(width * height));
    const entrosplit::bilevel_pixels byte_output = {bytes.data(), width, entrosplit::bilevel_layout::bytes};
    // The array binarize writes into with out=, touched once, as a loop
    // over pages reuses it.
    const py::object reused = binarize(image, 15);

    cpu_set_t processors;
    const int all = sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors) : 1;
    std::printf("%lld x %lld pixels, region size 15, %d rounds, medians\n", static_cast<long long>(width),
                static_cast<long long>(height), rounds);
    for (const int threads : {1, std::min(all, entrosplit::max_threads)}) {
        timings engine;
        timings engine_trimmed;
        timings touched;
        timings fresh;
        timings fresh_trimmed;
        timings module;
        timings module_trimmed;
        timings module_out;
        timings pair;
        timings new_array;
        // Each page's result kept until the next is made, as a loop over
        // pages (bw = binarize(page)) keeps it: two results live at once.
        std::unique_ptr<uint8_t[]> kept_buffer;
        py::object kept_array;
        bool ok = true;
        const auto engine_into_bits = [&] {
            ok &= entrosplit::threshold_entropy_2d(input, 15, threads, output) == ok_status;
        };
        const auto engine_into_new_bytes = [&] {
            // Not value-initialised: left as malloc gives it, as numpy's is.
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(width * height)]);
            ok &= entrosplit::threshold_entropy_2d(
                      input, 15, threads, {buffer.get(), width, entrosplit::bilevel_layout::bytes}) ==
                  ok_status;
            kept_buffer = std::move(buffer);
        };
        const auto binarize_into_new_array = [&] {
            kept_array = binarize(image, 15, py::arg("threads") = threads);
        };
        for (int round = 0; round < rounds; ++round) {
            time_one(engine, engine_into_bits);
            time_one(touched, [&] {
                ok &= entrosplit::threshold_entropy_2d(input, 15, threads, byte_output) == ok_status;
            });
            time_one(fresh, engine_into_new_bytes);
            time_one(module, binarize_into_new_array);
            time_one(module_out,
                     [&] { binarize(image, 15, py::arg("threads") = threads, py::arg("out") = reused); });
            // The C library's free memory handed back to the kernel first:
            // the new buffer's pages, and the engine's scratch, are faulted
            // in afresh, as on a process's first page.
            malloc_trim(0);
            time_one(engine_trimmed, engine_into_bits);
            malloc_trim(0);
            time_one(fresh_trimmed, engine_into_new_bytes);
            malloc_trim(0);
            time_one(module_trimmed, binarize_into_new_array);
            time_one(pair, [&] { thresholds(image, 15, py::arg("threads") = threads); });
            time_one(new_array, [&] { full(py::make_tuple(height, width), 255, "uint8"); });
            if (!ok) {
                return 1;
            }
        }
        const double bits = median(engine.seconds);
        const double bytes_touched = median(touched.seconds);
        const double bytes_new = median(fresh.seconds);
        const double bytes_trimmed = median(fresh_trimmed.seconds);
        std::printf("%3d threads: seconds, page faults a call, ratios\n", threads);
        report("engine into packed bits", engine, {});
        report("  the same, memory trimmed", engine_trimmed, {{"bits", bits}});
        report("engine into touched bytes", touched, {{"bits", bits}});
        report("engine into new bytes", fresh, {{"bits", bits}, {"touched bytes", bytes_touched}});
        report("  the same, memory trimmed", fresh_trimmed,
               {{"bits", bits}, {"touched bytes", bytes_touched}});
        report("binarize, new array", module,
               {{"bits", bits}, {"touched bytes", bytes_touched}, {"new bytes", bytes_new}});
        report("  the same, memory trimmed", module_trimmed,
               {{"bits", bits}, {"touched bytes", bytes_touched}, {"new bytes trimmed", bytes_trimmed}});
        report("binarize, out= reused", module_out, {{"bits", bits}, {"touched bytes", bytes_touched}});
        report("thresholds", pair, {{"bits", bits}});
        report("numpy.full of the same shape", new_array, {});
    }
    return 0;
}
