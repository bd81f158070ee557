// What the Python module adds to the engine: entrosplit.binarize called
// from Python against threshold_entropy_2d called directly (into packed
// bits, and into bytes as binarize has them), on the same
// 16 MP document-like numpy array, alternating the two, on 1 thread and on
// every processor this process may run on; thresholds, which returns no
// array, as well, and for scale what numpy takes to make any new array of
// the result's size. Prints the medians and the ratios to the engine's. Usage: binding_bench
// PYTHON_PACKAGE_DIR [rounds]
#include <entrosplit/threshold.h>
#include "document_page.h"

#include <pybind11/embed.h>
#include <pybind11/numpy.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace py = pybind11;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

    cpu_set_t processors;
    const int all = sched_getaffinity(0, sizeof processors, &processors) == 0 ? CPU_COUNT(&processors) : 1;
    std::printf("%lld x %lld pixels, region size 15, %d rounds\n", static_cast<long long>(width),
                static_cast<long long>(height), rounds);
    for (const int threads : {1, std::min(all, entrosplit::max_threads)}) {
        std::vector<double> engine_times;
        std::vector<double> engine_bytes_times;
        std::vector<double> module_times;
        std::vector<double> thresholds_times;
        std::vector<double> new_array_times;
        for (int round = 0; round < rounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            if (entrosplit::threshold_entropy_2d(input, 15, threads, output) != entrosplit::status::ok) {
                return 1;
            }
            engine_times.push_back(seconds_since(start));
            start = std::chrono::steady_clock::now();
            if (entrosplit::threshold_entropy_2d(input, 15, threads, byte_output) != entrosplit::status::ok) {
                return 1;
            }
            engine_bytes_times.push_back(seconds_since(start));
            start = std::chrono::steady_clock::now();
            const py::object result = binarize(image, 15, py::arg("threads") = threads);
            module_times.push_back(seconds_since(start));
            start = std::chrono::steady_clock::now();
            thresholds(image, 15, py::arg("threads") = threads);
            thresholds_times.push_back(seconds_since(start));
            start = std::chrono::steady_clock::now();
            full(py::make_tuple(height, width), 255, "uint8");
            new_array_times.push_back(seconds_since(start));
        }
        const double engine = median(engine_times);
        const double engine_bytes = median(engine_bytes_times);
        const double module = median(module_times);
        const double pair = median(thresholds_times);
        std::printf(
            "%3d threads: engine %.4f s, into bytes %.4f s (x %.3f), binarize %.4f s (x %.3f), thresholds "
            "%.4f s "
            "(x %.3f), numpy.full of the same shape %.4f s\n",
            threads, engine, engine_bytes, engine_bytes / engine, module, module / engine, pair,
            pair / engine, median(new_array_times));
    }
    return 0;
}
