// entrosplit._engine: the engine over 2-D uint8 numpy arrays, stored top row
// first as the engine takes them, read in place through their strides.
#include <entrosplit/threshold.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace py = pybind11;

namespace {

std::string text_of(const py::handle& value) {
    return py::repr(value).cast<std::string>();
}

std::string type_name_of(const py::handle& value) {
    return py::type::handle_of(value).attr("__name__").cast<std::string>();
}

// An integer argument as the engine takes it, with the Python value its
// messages quote. A value past the 32-bit range is clamped, so the engine
// still finds it out of range.
struct whole_number {
    int32_t value = 0;
    py::object number;
};

// TypeError for what is not an integer.
whole_number whole_number_of(const py::handle& value, const char* name) {
    if (!PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an integer, not " + type_name_of(value) + " " +
                             text_of(value));
    }
    whole_number result;
    result.number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!result.number) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(result.number.ptr(), &overflow);
    result.value = overflow < 0   ? INT32_MIN
                   : overflow > 0 ? INT32_MAX
                                  : static_cast<int32_t>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
    return result;
}

[[noreturn]] void out_of_range(const char* name, int32_t low, int32_t high, const whole_number& given) {
    throw py::value_error(std::string(name) + " must be from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not " + text_of(given.number));
}

// The threads as the engine takes them: None is 0, one per processor. In
// Python a count is 1 or more, so 0 is refused here.
whole_number thread_count_of(const py::handle& threads) {
    if (threads.is_none()) {
        return {};
    }
    whole_number count = whole_number_of(threads, "threads");
    if (count.value == 0) {
        out_of_range("threads", 1, entrosplit::max_threads, count);
    }
    return count;
}

[[noreturn]] void out_of_memory(int64_t width, int64_t height) {
    PyErr_Format(PyExc_MemoryError, "not enough memory to threshold an image of %lld x %lld pixels",
                 static_cast<long long>(width), static_cast<long long>(height));
    throw py::error_already_set();
}

// The engine's refusal as the exception Python callers expect.
void raise_for(entrosplit::status why, const whole_number& n, const whole_number& threads, int64_t width,
               int64_t height) {
    switch (why) {
        case entrosplit::status::ok:
            return;
        case entrosplit::status::region_size_out_of_range:
            out_of_range("region_size", entrosplit::min_region_size, entrosplit::max_region_size, n);
        case entrosplit::status::thread_count_out_of_range:
            out_of_range("threads", 1, entrosplit::max_threads, threads);
        default:
            // The array was checked to hold pixels: only memory is left.
            out_of_memory(width, height);
    }
}

// The arguments, checked in the order of their places: the region size's
// type and range, then the threads'.
struct arguments {
    whole_number n;
    whole_number threads;
};

arguments arguments_of(const py::handle& region_size, const py::handle& threads) {
    arguments checked;
    checked.n = whole_number_of(region_size, "region_size");
    raise_for(entrosplit::check_threshold_settings(checked.n.value, 0), checked.n, {}, 0, 0);
    checked.threads = thread_count_of(threads);
    raise_for(entrosplit::check_threshold_settings(checked.n.value, checked.threads.value), checked.n,
              checked.threads, 0, 0);
    return checked;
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

// Runs the engine on image without the GIL, into output. Both are stored
// top row first, as the engine takes them.
entrosplit::threshold_pair run_engine(const py::array& image, const arguments& checked,
                                      const entrosplit::bilevel_pixels& output) {
    const int64_t height = image.shape(0);
    const int64_t width = image.shape(1);
    const entrosplit::gray_pixels input = {static_cast<const uint8_t*>(image.data()), image.strides(0), width,
                                           height};
    entrosplit::threshold_pair chosen;
    entrosplit::status done;
    {
        const py::gil_scoped_release unlocked;
        done =
            entrosplit::threshold_entropy_2d(input, checked.n.value, checked.threads.value, output, &chosen);
    }
    raise_for(done, checked.n, checked.threads, width, height);
    return chosen;
}

py::array_t<uint8_t> binarize(const py::handle& image, const py::handle& region_size,
                              const py::handle& threads) {
    const py::array gray = gray_array(image);
    const arguments checked = arguments_of(region_size, threads);
    const int64_t height = gray.shape(0);
    const int64_t width = gray.shape(1);
    // Left as numpy allocates it: the engine's threads write every byte,
    // each its own rows, so the pages are first touched where they are used.
    py::array_t<uint8_t> result({height, width});
    run_engine(gray, checked, {result.mutable_data(), width, entrosplit::bilevel_layout::bytes});
    return result;
}

py::tuple thresholds(const py::handle& image, const py::handle& region_size, const py::handle& threads) {
    const py::array gray = gray_array(image);
    const arguments checked = arguments_of(region_size, threads);
    const int64_t height = gray.shape(0);
    const int64_t width = gray.shape(1);
    // The engine always classifies; one bit a pixel is the least it writes.
    const auto row_bytes = static_cast<size_t>((width + 7) / 8);
    const std::unique_ptr<uint8_t[]> bits(new (std::nothrow)
                                              uint8_t[row_bytes * static_cast<size_t>(height)]);
    if (!bits) {
        out_of_memory(width, height);
    }
    const entrosplit::threshold_pair chosen =
        run_engine(gray, checked, {bits.get(), static_cast<ptrdiff_t>(row_bytes)});
    return py::make_tuple(chosen.gray_threshold, chosen.mean_threshold);
}

// For the OCRmyPDF plugin, which refuses a region size before it has a page:
// ValueError as binarize raises it.
void check_region_size(const py::handle& region_size) {
    arguments_of(region_size, py::none());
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
    module.def("check_region_size", &check_region_size, py::arg("region_size"));
    module.attr("min_region_size") = entrosplit::min_region_size;
    module.attr("max_region_size") = entrosplit::max_region_size;
    module.attr("max_threads") = entrosplit::max_threads;
}
