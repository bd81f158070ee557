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

// A value as a message quotes it: its repr, cut short, so that an array
// passed by mistake never fills the screen.
std::string text_of(const py::handle& value) {
    std::string text = py::repr(value).cast<std::string>();
    constexpr size_t longest = 40;
    if (text.size() > longest) {
        text = text.substr(0, longest - 3) + "...";
    }
    return text;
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

// TypeError for what is not an integer. A bool is refused too, though
// Python counts it one: True where a size belongs is a mistake, not a 1.
whole_number whole_number_of(const py::handle& value, const char* name) {
    const bool truth_value =
        PyBool_Check(value.ptr()) || py::isinstance(value, py::module_::import("numpy").attr("bool_"));
    if (truth_value || !PyIndex_Check(value.ptr())) {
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
    PyErr_Format(PyExc_MemoryError, "%s to threshold an image of %lld x %lld pixels",
                 entrosplit::status_text(entrosplit::status::out_of_memory), static_cast<long long>(width),
                 static_cast<long long>(height));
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
        case entrosplit::status::tile_size_out_of_range:
            // Checked before the engine runs, by tile_size_of.
            throw py::value_error("tile_size out of range");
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
// least one pixel. Its dtype is compared as numpy compares dtypes, not as an
// object: one that carries metadata is still uint8.
py::array checked_gray_array(const py::handle& image) {
    const py::object made = py::module_::import("numpy").attr("asarray")(image);
    const auto array = py::reinterpret_borrow<py::array>(made);
    const bool is_uint8 = array.dtype().equal(py::dtype::of<uint8_t>());
    if (array.ndim() != 2 || !is_uint8) {
        throw py::type_error("image must be a 2-D array of uint8 (a Pillow image in mode \"L\"), not a " +
                             std::to_string(array.ndim()) + "-D array of " +
                             py::str(array.dtype()).cast<std::string>() + " of shape " + shape_of(array));
    }
    if (array.shape(0) == 0 || array.shape(1) == 0) {
        throw py::value_error("image has no pixel: shape " + shape_of(array));
    }
    return array;
}

// A checked image as the engine reads it. Its rows may lie at any distance,
// in either direction; only an array whose pixels within a row are not
// adjacent is copied.
py::array in_rows(const py::array& array) {
    if (array.shape(1) > 1 && array.strides(1) != 1) {
        return py::module_::import("numpy").attr("ascontiguousarray")(array);
    }
    return array;
}

py::array gray_array(const py::handle& image) {
    return in_rows(checked_gray_array(image));
}

// The tile size of the background's estimate: None for no evening out.
int32_t tile_size_of(const py::handle& tile_size) {
    if (tile_size.is_none()) {
        return 0;
    }
    const whole_number tile = whole_number_of(tile_size, "tile_size");
    if (tile.value < entrosplit::min_tile_size || tile.value > entrosplit::max_tile_size) {
        out_of_range("tile_size", entrosplit::min_tile_size, entrosplit::max_tile_size, tile);
    }
    return tile.value;
}

entrosplit::gray_pixels pixels_of(const py::array& image) {
    return {static_cast<const uint8_t*>(image.data()), image.strides(0), image.shape(1), image.shape(0)};
}

// A new array of image's shape, evened out in tiles of tile_size, without
// the GIL.
py::array_t<uint8_t> evened(const py::array& image, int32_t tile_size, const whole_number& threads) {
    const int64_t height = image.shape(0);
    const int64_t width = image.shape(1);
    py::array_t<uint8_t> result({height, width});
    entrosplit::status done;
    {
        const py::gil_scoped_release unlocked;
        done = entrosplit::normalize_background(pixels_of(image), tile_size, threads.value,
                                                result.mutable_data(), width);
    }
    raise_for(done, {}, threads, width, height);
    return result;
}

// Runs the engine on image without the GIL, into output, evening out the
// light first when tile_size is not 0. Both are stored top row first, as
// the engine takes them.
entrosplit::threshold_pair run_engine(const py::array& image, const arguments& checked, int32_t tile_size,
                                      const entrosplit::bilevel_pixels& output) {
    const int64_t height = image.shape(0);
    const int64_t width = image.shape(1);
    // The evened page is the engine's input, so the caller's stays as it is.
    const py::array input = tile_size > 0 ? py::array(evened(image, tile_size, checked.threads)) : image;
    // As the command line chooses the pair of an evened page.
    const entrosplit::pair_search search = tile_size > 0 ? entrosplit::pair_search::mostly_black_dark_pixels
                                                         : entrosplit::pair_search::every_pair;
    entrosplit::threshold_pair chosen;
    entrosplit::status done;
    {
        const py::gil_scoped_release unlocked;
        done = entrosplit::threshold_entropy_2d(pixels_of(input), checked.n.value, checked.threads.value,
                                                output, &chosen, search);
    }
    raise_for(done, checked.n, checked.threads, width, height);
    return chosen;
}

// The array binarize writes into. For out None, a new one, left as numpy
// allocates it: the engine's threads write every byte, each its own rows,
// so the pages are first touched where they are used. Otherwise out itself,
// checked to be a writeable C-contiguous uint8 array of the image's shape
// that shares no memory with image as the caller gave it (not a copy the
// engine may read instead), so that image is never changed.
py::array result_array(const py::handle& out, const py::array& image) {
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    if (out.is_none()) {
        return py::array_t<uint8_t>({height, width});
    }
    const std::string wanted = "out must be a uint8 array of the image's shape " + shape_of(image);
    if (!py::isinstance<py::array>(out)) {
        throw py::type_error(wanted + ", not " + type_name_of(out) + " " + text_of(out));
    }
    const auto array = py::reinterpret_borrow<py::array>(out);
    if (!array.dtype().equal(py::dtype::of<uint8_t>())) {
        throw py::type_error(wanted + ", not an array of " + py::str(array.dtype()).cast<std::string>());
    }
    if (array.ndim() != 2 || array.shape(0) != height || array.shape(1) != width) {
        throw py::value_error(wanted + ", not one of shape " + shape_of(array));
    }
    if (!(array.flags() & py::array::c_style)) {
        throw py::value_error("out must be C-contiguous (numpy.empty_like(image) is)");
    }
    if (!array.writeable()) {
        throw py::value_error("out is read-only");
    }
    if (py::module_::import("numpy").attr("shares_memory")(image, array).cast<bool>()) {
        throw py::value_error("out must not share memory with image");
    }
    return array;
}

py::object binarize(const py::handle& image, const py::handle& region_size, const py::handle& threads,
                    const py::handle& tile_size, bool with_thresholds, const py::handle& out) {
    const py::array given = checked_gray_array(image);
    const arguments checked = arguments_of(region_size, threads);
    const int32_t tile = tile_size_of(tile_size);
    const int64_t width = given.shape(1);
    py::array result = result_array(out, given);
    const entrosplit::threshold_pair chosen =
        run_engine(in_rows(given), checked, tile,
                   {static_cast<uint8_t*>(result.mutable_data()), width, entrosplit::bilevel_layout::bytes});
    if (with_thresholds) {
        return py::make_tuple(result, py::make_tuple(chosen.gray_threshold, chosen.mean_threshold));
    }
    return result;
}

py::tuple thresholds(const py::handle& image, const py::handle& region_size, const py::handle& threads,
                     const py::handle& tile_size) {
    const py::array gray = gray_array(image);
    const arguments checked = arguments_of(region_size, threads);
    const int32_t tile = tile_size_of(tile_size);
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
        run_engine(gray, checked, tile, {bits.get(), static_cast<ptrdiff_t>(row_bytes)});
    return py::make_tuple(chosen.gray_threshold, chosen.mean_threshold);
}

py::array_t<uint8_t> normalize_background(const py::handle& image, const py::handle& tile_size,
                                          const py::handle& threads) {
    const py::array gray = gray_array(image);
    const whole_number count = thread_count_of(threads);
    raise_for(entrosplit::check_threshold_settings(0, count.value), {}, count, 0, 0);
    return evened(gray, tile_size_of(tile_size), count);
}

// What threshold_auto found, as the fields of the command line's report.
py::dict decision_of(const entrosplit::auto_decision& decided) {
    py::dict fields;
    fields["blank"] = decided.edge_pixels == 0;
    fields["inverted"] = decided.inverted;
    fields["gray_threshold"] = decided.pair.gray_threshold;
    fields["mean_threshold"] = decided.pair.mean_threshold;
    fields["contrast_threshold"] = decided.contrast_threshold;
    fields["noise_range"] = decided.noise_range;
    fields["edge_pixels"] = decided.edge_pixels;
    fields["neighbourhood"] = decided.neighbourhood;
    return fields;
}

// binarize without a region size: the result and what was found on the page.
py::tuple binarize_auto(const py::handle& image, const py::handle& threads, const py::handle& tile_size,
                        bool keep_polarity, const py::handle& out) {
    const py::array given = checked_gray_array(image);
    const whole_number count = thread_count_of(threads);
    raise_for(entrosplit::check_threshold_settings(0, count.value), {}, count, 0, 0);
    const int32_t tile = tile_size_of(tile_size);
    const py::array gray = in_rows(given);
    const int64_t height = given.shape(0);
    const int64_t width = given.shape(1);
    py::array result = result_array(out, given);
    entrosplit::auto_decision decided;
    entrosplit::status done;
    {
        const py::gil_scoped_release unlocked;
        done = entrosplit::threshold_auto(
            pixels_of(gray), tile, keep_polarity, count.value,
            {static_cast<uint8_t*>(result.mutable_data()), width, entrosplit::bilevel_layout::bytes},
            &decided);
    }
    raise_for(done, {}, count, width, height);
    return py::make_tuple(result, decision_of(decided));
}

// For the OCRmyPDF plugin, which refuses a region size before it has a page:
// ValueError as binarize raises it.
void check_region_size(const py::handle& region_size) {
    arguments_of(region_size, py::none());
}

}  // namespace

// The functions as the package's own wrappers call them, every argument
// in its place; the wrappers give them their signatures and documents.
PYBIND11_MODULE(_engine, module) {
    module.doc() = "The entrosplit engine over numpy arrays (import entrosplit instead).";
    module.def("binarize", &binarize);
    module.def("binarize_auto", &binarize_auto);
    module.def("thresholds", &thresholds);
    module.def("normalize_background", &normalize_background);
    module.def("check_region_size", &check_region_size);
    module.def("tile_size_for_dpi", &entrosplit::tile_size_for_dpi);
    module.attr("min_region_size") = entrosplit::min_region_size;
    module.attr("max_region_size") = entrosplit::max_region_size;
    module.attr("min_tile_size") = entrosplit::min_tile_size;
    module.attr("max_tile_size") = entrosplit::max_tile_size;
    module.attr("max_threads") = entrosplit::max_threads;
    module.attr("__version__") = ENTROSPLIT_VERSION;
}
