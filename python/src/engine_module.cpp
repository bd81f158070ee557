// entrosplit._engine: the engine over 2-D uint8 numpy arrays, stored top row
// first, read in place through their strides.
#include <entrosplit/threshold.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

// The processors this process may run on, as many threads.
int default_threads() {
    cpu_set_t processors;
    if (sched_getaffinity(0, sizeof processors, &processors) != 0) {
        return 1;
    }
    return std::clamp(CPU_COUNT(&processors), 1, entrosplit::max_threads);
}

std::string text_of(const py::handle& value) {
    return py::repr(value).cast<std::string>();
}

std::string type_name_of(const py::handle& value) {
    return py::type::handle_of(value).attr("__name__").cast<std::string>();
}

// A whole number from low to high: TypeError for what is not an integer,
// ValueError for one outside the range.
int32_t whole_number(const py::handle& value, const char* name, int32_t low, int32_t high) {
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an integer, not " + type_name_of(value) + " " +
                             text_of(value));
    }
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || result < low || result > high) {
        throw py::value_error(std::string(name) + " must be from " + std::to_string(low) + " to " +
                              std::to_string(high) + ", not " + text_of(number));
    }
    return static_cast<int32_t>(result);
}

int thread_count(const py::handle& threads) {
    if (threads.is_none()) {
        return default_threads();
    }
    return whole_number(threads, "threads", 1, entrosplit::max_threads);
}

std::string shape_of(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        text += (axis > 0 ? ", " : "") + std::to_string(array.shape(axis));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// image as numpy.asarray makes it, checked to be a 2-D uint8 array with at
// least one pixel. Its rows may lie at any distance, in either direction;
// only an array whose pixels within a row are not adjacent is copied.
py::array gray_array(const py::handle& image) {
    const py::object made = py::module_::import("numpy").attr("asarray")(image);
    const auto array = py::reinterpret_borrow<py::array>(made);
    const bool is_uint8 = array.dtype().is(py::dtype::of<uint8_t>());
    if (array.ndim() != 2 || !is_uint8) {
        throw py::type_error("image must be a 2-D array of uint8 (a Pillow image in mode \"L\"), not a " +
                             std::to_string(array.ndim()) + "-D array of " +
                             py::str(array.dtype()).cast<std::string>() + " of shape " + shape_of(array));
    }
    if (array.shape(0) == 0 || array.shape(1) == 0) {
        throw py::value_error("image has no pixel: shape " + shape_of(array));
    }
    if (array.shape(1) > 1 && array.strides(1) != 1) {
        return py::module_::import("numpy").attr("ascontiguousarray")(array);
    }
    return array;
}

[[noreturn]] void out_of_memory(int64_t width, int64_t height) {
    PyErr_Format(PyExc_MemoryError, "not enough memory to threshold an image of %lld x %lld pixels",
                 static_cast<long long>(width), static_cast<long long>(height));
    throw py::error_already_set();
}

// The engine's output, one bit per pixel, its rows stored top row first.
struct packed_bits {
    std::unique_ptr<uint8_t[]> bits;
    size_t row_bytes = 0;
};

// Runs the engine on image without the GIL. FreeImage stores the bottom
// row first and the window starts one scan line before in that order, so
// the engine is given the array's last row as its first scan line and the
// negated row stride: the same pixels, read in FreeImage's order.
entrosplit::threshold_pair run_engine(const py::array& image, int32_t n, int threads, packed_bits& output) {
    const int64_t height = image.shape(0);
    const int64_t width = image.shape(1);
    const ptrdiff_t stride = image.strides(0);
    output.row_bytes = static_cast<size_t>((width + 7) / 8);
    output.bits.reset(new (std::nothrow) uint8_t[output.row_bytes * static_cast<size_t>(height)]);
    if (!output.bits) {
        out_of_memory(width, height);
    }
    const auto* first_row = static_cast<const uint8_t*>(image.data());
    const entrosplit::gray_pixels input = {first_row + (height - 1) * stride, -stride, width, height};
    const auto last_packed_row = static_cast<ptrdiff_t>(output.row_bytes) * (height - 1);
    const entrosplit::bilevel_pixels bilevel = {output.bits.get() + last_packed_row,
                                                -static_cast<ptrdiff_t>(output.row_bytes)};
    std::optional<entrosplit::threshold_pair> chosen;
    {
        const py::gil_scoped_release unlocked;
        chosen = entrosplit::threshold_entropy_2d(input, n, threads, bilevel);
    }
    if (!chosen) {
        // Every argument was checked, so only memory can have run out.
        out_of_memory(width, height);
    }
    return *chosen;
}

// Each byte of bits as eight bytes of 0 (black) or 255 (white), the most
// significant bit first.
struct byte_table {
    uint8_t pixels[256][8];
    constexpr byte_table() : pixels() {
        for (unsigned value = 0; value < 256; ++value) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                pixels[value][bit] = (value & (0x80u >> bit)) != 0 ? 255 : 0;
            }
        }
    }
};
constexpr byte_table white_bytes;

void unpack_rows(const packed_bits& packed, int64_t width, int64_t first_row, int64_t end_row,
                 uint8_t* pixels) {
    const int64_t full_bytes = width / 8;
    for (int64_t row = first_row; row < end_row; ++row) {
        const uint8_t* bits = packed.bits.get() + static_cast<size_t>(row) * packed.row_bytes;
        uint8_t* line = pixels + row * width;
        for (int64_t k = 0; k < full_bytes; ++k) {
            std::memcpy(line + 8 * k, white_bytes.pixels[bits[k]], 8);
        }
        if (width % 8 != 0) {
            std::memcpy(line + 8 * full_bytes, white_bytes.pixels[bits[full_bytes]],
                        static_cast<size_t>(width % 8));
        }
    }
}

// Writing the result is as much memory traffic as the engine's own passes,
// so it is shared out too: bands of rows of at least a million pixels, one
// per thread. A band whose thread cannot be started is done here.
void unpack(const packed_bits& packed, int64_t width, int64_t height, int threads, uint8_t* pixels) {
    const int64_t bands =
        std::clamp<int64_t>(width * height >> 22, 1, std::min<int64_t>({threads, height, 4}));
    std::vector<std::thread> workers;
    for (int64_t k = 1; k < bands; ++k) {
        const int64_t first_row = height * k / bands;
        const int64_t end_row = height * (k + 1) / bands;
        try {
            workers.emplace_back(unpack_rows, std::cref(packed), width, first_row, end_row, pixels);
        } catch (const std::system_error&) {
            unpack_rows(packed, width, first_row, end_row, pixels);
        }
    }
    unpack_rows(packed, width, 0, height / bands, pixels);
    for (std::thread& worker : workers) {
        worker.join();
    }
}

py::array_t<uint8_t> binarize(const py::handle& image, const py::handle& region_size,
                              const py::handle& threads) {
    const py::array gray = gray_array(image);
    const int32_t n =
        whole_number(region_size, "region_size", entrosplit::min_region_size, entrosplit::max_region_size);
    const int thread_total = thread_count(threads);
    const int64_t height = gray.shape(0);
    const int64_t width = gray.shape(1);
    py::array_t<uint8_t> result({height, width});
    packed_bits packed;
    run_engine(gray, n, thread_total, packed);
    {
        const py::gil_scoped_release unlocked;
        unpack(packed, width, height, thread_total, result.mutable_data());
    }
    return result;
}

py::tuple thresholds(const py::handle& image, const py::handle& region_size, const py::handle& threads) {
    const py::array gray = gray_array(image);
    const int32_t n =
        whole_number(region_size, "region_size", entrosplit::min_region_size, entrosplit::max_region_size);
    packed_bits packed;
    const entrosplit::threshold_pair chosen = run_engine(gray, n, thread_count(threads), packed);
    return py::make_tuple(chosen.gray_threshold, chosen.mean_threshold);
}

constexpr const char* binarize_doc = R"(binarize(image, region_size, *, threads=None) -> numpy.ndarray

Thresholds an 8-bit gray image by two-dimensional entropy thresholding.

image: a 2-D numpy array of uint8, rows top first as numpy and Pillow store
    them, or anything numpy.asarray makes one of (a Pillow image in mode
    "L"). Views with any row stride, negative too, are read in place; only
    an array whose pixels within a row are not adjacent is copied first.
region_size: the side of the window whose mean gray level pairs with each
    pixel, an integer from 0 to 65535 (15 suits most page scans; 0 makes
    every pixel white).
threads: how many threads the engine runs on, 1 to 256; None (the
    default) means one per processor this process may run on. The result
    does not depend on it.

Returns a new uint8 array of the image's shape, 0 for black and 255 for
white, equal pixel for pixel to the filtered.tif that the command line
`entrosplit FILE region_size` writes for the same picture.

Raises TypeError when image is not a 2-D uint8 array or region_size or
threads is not an integer, ValueError when region_size or threads is out
of range or the image has no pixel, MemoryError when memory runs out. The
GIL is released while the engine runs.)";

constexpr const char* thresholds_doc = R"(thresholds(image, region_size, *, threads=None) -> (int, int)

The pair of thresholds the engine chooses for image: (gray_threshold,
mean_threshold). A pixel is black when its gray level is at or below
gray_threshold and the mean gray level of its window at or below
mean_threshold. Arguments, errors and the GIL as for binarize.)";

}  // namespace

PYBIND11_MODULE(_engine, module) {
    py::options options;
    options.disable_function_signatures();
    module.doc() = "The entrosplit engine over numpy arrays (import entrosplit instead).";
    module.def("binarize", &binarize, py::arg("image"), py::arg("region_size"), py::kw_only(),
               py::arg("threads") = py::none(), binarize_doc);
    module.def("thresholds", &thresholds, py::arg("image"), py::arg("region_size"), py::kw_only(),
               py::arg("threads") = py::none(), thresholds_doc);
    module.attr("min_region_size") = entrosplit::min_region_size;
    module.attr("max_region_size") = entrosplit::max_region_size;
    module.attr("max_threads") = entrosplit::max_threads;
}
