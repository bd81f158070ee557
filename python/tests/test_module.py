"""entrosplit.binarize and entrosplit.thresholds against the command line,
on views of every kind, with every refused argument."""
import inspect
import pathlib
import re
import subprocess
import threading
import tracemalloc

import numpy
import pytest
from PIL import Image

import entrosplit
import pages

REGION_SIZES = [0, 1, 3, 15, 51, 2901]


@pytest.fixture(scope="module")
def gray_files(tmp_path_factory, source_dir):
    """8-bit gray files of several formats and shapes, widths not a multiple
    of 8 among them; BMP stores the bottom row first in the file too."""
    folder = tmp_path_factory.mktemp("gray")
    noise = Image.fromarray(pages.noise(37, 61, seed=3), "L")
    files = {
        "page.png": source_dir / "samples" / "page.png",
        "halves.png": source_dir / "tests" / "cli" / "fixtures" / "halves.png",
        "stained.png": folder / "stained.png",
        "noise.bmp": folder / "noise.bmp",
        "noise.pgm": folder / "noise.pgm",
        "noise.tif": folder / "noise.tif",
        "column.png": folder / "column.png",
    }
    pages.degraded_page().save(files["stained.png"])
    for name in ("noise.bmp", "noise.pgm", "noise.tif"):
        noise.save(files[name])
    Image.fromarray(pages.noise(50, 1, seed=4), "L").save(files["column.png"])
    return files


def run_cli(binary, path, n, folder):
    """The command line's filtered.tif as 0/255 and its chosen pair."""
    run = subprocess.run([binary, "-v", path, str(n)], cwd=folder, capture_output=True, text=True, check=True)
    pair = re.search(r"gray threshold (\d+), mean threshold (\d+)", run.stderr)
    with Image.open(folder / "filtered.tif") as written:
        assert written.mode == "1"
        bits = numpy.asarray(written)
    return numpy.where(bits, 255, 0).astype(numpy.uint8), (int(pair[1]), int(pair[2]))


@pytest.mark.parametrize("n", REGION_SIZES)
@pytest.mark.parametrize(
    "name", ["page.png", "halves.png", "stained.png", "noise.bmp", "noise.pgm", "noise.tif", "column.png"]
)
def test_file_equals_command_line(gray_files, binary, tmp_path, name, n):
    expected, pair = run_cli(binary, gray_files[name], n, tmp_path)
    with Image.open(gray_files[name]) as opened:
        image = numpy.asarray(opened)
    result = entrosplit.binarize(image, n)
    assert result.shape == image.shape and result.dtype == numpy.uint8
    numpy.testing.assert_array_equal(result, expected)
    assert entrosplit.thresholds(image, n) == pair


def test_pillow_image_taken_as_is(gray_files):
    with Image.open(gray_files["page.png"]) as page:
        numpy.testing.assert_array_equal(entrosplit.binarize(page, 15), entrosplit.binarize(numpy.asarray(page), 15))
        assert entrosplit.thresholds(page, 15) == entrosplit.thresholds(numpy.asarray(page), 15)


def test_result_is_new_and_two_level():
    image = pages.noise(40, 30, seed=5)
    before = image.copy()
    result = entrosplit.binarize(image, 3)
    numpy.testing.assert_array_equal(image, before)
    assert result.flags.c_contiguous and result.flags.writeable and result.base is None
    assert set(numpy.unique(result)) == {0, 255}


BASE = pages.noise(120, 90, seed=6)

VIEWS = {
    "rows cut": lambda a: a[7:-5],
    "columns cut": lambda a: a[:, 3:-10],
    "every other row": lambda a: a[::2],
    "rows reversed": lambda a: a[::-1],
    "every third row, reversed, cut": lambda a: a[-2:5:-3, 11:70],
    "every other column": lambda a: a[:, ::2],
    "columns reversed": lambda a: a[:, ::-1],
    "transposed": lambda a: a.T,
    "Fortran order": numpy.asfortranarray,
    "one row repeated": lambda a: numpy.broadcast_to(a[4], (50, a.shape[1])),
    "read-only": lambda a: numpy.frombuffer(a.tobytes(), numpy.uint8).reshape(a.shape),
    "inside a wider buffer": lambda a: numpy.pad(a, ((0, 0), (0, 13)))[:, : a.shape[1]],
    "dtype with metadata": lambda a: a.view(numpy.dtype(numpy.uint8, metadata={"unit": "gray level"})),
}


@pytest.mark.parametrize("n", [1, 3, 15])
@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_views_give_what_their_copy_gives(view, n):
    strided = view(BASE)
    copy = numpy.ascontiguousarray(strided).view(numpy.uint8)
    numpy.testing.assert_array_equal(entrosplit.binarize(strided, n), entrosplit.binarize(copy, n))
    assert entrosplit.thresholds(strided, n) == entrosplit.thresholds(copy, n)


@pytest.mark.parametrize("view", [lambda a: a[::-1], lambda a: a[::2, 5:]], ids=["reversed", "strided"])
def test_views_read_in_place(view):
    # Only the result is allocated from Python's heap, never a copy of the
    # input.
    image = view(pages.noise(1200, 1000, seed=7))
    tracemalloc.start()
    try:
        result = entrosplit.binarize(image, 15)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < result.nbytes * 1.2


def test_thread_counts_give_the_same_result(gray_files):
    with Image.open(gray_files["page.png"]) as page:
        images = [numpy.asarray(page)]
    # Large enough for the result to be written in several bands of rows.
    images.append(pages.noise(1201, 2999, seed=9))
    for image, n in [(image, n) for image in images for n in (1, 15, 2901)]:
        expected = entrosplit.binarize(image, n, threads=1)
        pair = entrosplit.thresholds(image, n, threads=1)
        for threads in (None, 2, 3, 7, 16, 256):
            numpy.testing.assert_array_equal(entrosplit.binarize(image, n, threads=threads), expected)
            assert entrosplit.thresholds(image, n, threads=threads) == pair


def test_python_threads_side_by_side():
    images = [pages.noise(300, 200 + k, seed=k) for k in range(6)]
    expected = [entrosplit.binarize(image, 15) for image in images]
    results = [None] * len(images)

    def work(k):
        results[k] = entrosplit.binarize(images[k], 15, threads=2)

    workers = [threading.Thread(target=work, args=(k,)) for k in range(len(images))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for result, wanted in zip(results, expected):
        numpy.testing.assert_array_equal(result, wanted)


GRAY = numpy.zeros((4, 5), numpy.uint8)
PAGE_RGB = Image.new("RGB", (5, 4))

REFUSED = [
    # (image, region_size, keywords, exception, text of the message)
    (GRAY.astype(numpy.int16), 3, {}, TypeError, "not a 2-D array of int16 of shape (4, 5)"),
    (GRAY.astype(numpy.float64), 3, {}, TypeError, "not a 2-D array of float64"),
    (GRAY.astype(bool), 3, {}, TypeError, "not a 2-D array of bool"),
    (Image.new("1", (5, 4)), 3, {}, TypeError, "not a 2-D array of bool"),
    (Image.new("I;16", (5, 4)), 3, {}, TypeError, "not a 2-D array of uint16"),
    (PAGE_RGB, 3, {}, TypeError, "not a 3-D array of uint8 of shape (4, 5, 3)"),
    (GRAY[0], 3, {}, TypeError, "not a 1-D array of uint8 of shape (5,)"),
    (GRAY[None], 3, {}, TypeError, "not a 3-D array of uint8 of shape (1, 4, 5)"),
    ("page.png", 3, {}, TypeError, "not a 0-D array of <U8"),
    ([[1, 2], [3, 4]], 3, {}, TypeError, "not a 2-D array of int64"),
    (GRAY[:0], 3, {}, ValueError, "image has no pixel: shape (0, 5)"),
    (GRAY[:, :0], 3, {}, ValueError, "image has no pixel: shape (4, 0)"),
    (GRAY, -1, {}, ValueError, "region_size must be from 0 to 65535, not -1"),
    (GRAY, 65536, {}, ValueError, "region_size must be from 0 to 65535, not 65536"),
    (GRAY, 2**64, {}, ValueError, "not 18446744073709551616"),
    (GRAY, 1.5, {}, TypeError, "region_size must be an integer, not float 1.5"),
    (GRAY, "15", {}, TypeError, "region_size must be an integer, not str '15'"),
    (GRAY, True, {}, TypeError, "region_size must be an integer, not bool True"),
    (GRAY, numpy.bool_(True), {}, TypeError, "region_size must be an integer, not bool_ True"),
    (GRAY, 3, {"threads": 0}, ValueError, "threads must be from 1 to 256, not 0"),
    (GRAY, 3, {"threads": -2}, ValueError, "threads must be from 1 to 256, not -2"),
    (GRAY, 3, {"threads": 257}, ValueError, "threads must be from 1 to 256, not 257"),
    (GRAY, 3, {"threads": 2.0}, TypeError, "threads must be an integer, not float 2.0"),
    (GRAY, 3, {"threads": "2"}, TypeError, "threads must be an integer, not str '2'"),
    (GRAY, 3, {"threads": True}, TypeError, "threads must be an integer, not bool True"),
]


@pytest.mark.parametrize("function", [entrosplit.binarize, entrosplit.thresholds])
@pytest.mark.parametrize("image, n, keywords, error, message", REFUSED)
def test_refused(function, image, n, keywords, error, message):
    with pytest.raises(error) as raised:
        function(image, n, **keywords)
    assert message in str(raised.value)


@pytest.mark.parametrize(
    "image, keywords",
    [
        (BASE, {}),
        (BASE[::-1], {"threads": 3}),
        # Read from a copy, written straight into out all the same.
        (BASE[:, ::2], {}),
        (numpy.asarray(pages.degraded_page(dpi=150)), {"normalize_background": True, "dpi": 150}),
    ],
    ids=["plain", "rows reversed", "copied first", "evened out"],
)
def test_out_receives_what_a_new_array_gets(image, keywords):
    expected, pair = entrosplit.binarize(image, 3, return_thresholds=True, **keywords)
    # Filled with a level the result never has, so every byte must be written.
    out = numpy.full(image.shape, 7, numpy.uint8)
    assert entrosplit.binarize(image, 3, out=out, **keywords) is out
    numpy.testing.assert_array_equal(out, expected)
    out.fill(7)
    returned, chosen = entrosplit.binarize(image, 3, return_thresholds=True, out=out, **keywords)
    assert returned is out and chosen == pair
    numpy.testing.assert_array_equal(out, expected)


def test_out_reused_page_after_page():
    out = numpy.empty((90, 120), numpy.uint8)
    for seed in (10, 11, 12):
        page = pages.noise(90, 120, seed=seed)
        entrosplit.binarize(page, 15, out=out)
        numpy.testing.assert_array_equal(out, entrosplit.binarize(page, 15))


OUT_IMAGE = pages.noise(6, 10, seed=13)
WIDE = numpy.zeros((6, 20), numpy.uint8)

OUT_REFUSED = [
    # (image, out, exception, text of the message)
    (OUT_IMAGE, OUT_IMAGE.astype(numpy.int16), TypeError,
     "out must be a uint8 array of the image's shape (6, 10), not an array of int16"),
    (OUT_IMAGE, OUT_IMAGE.astype(bool), TypeError, "not an array of bool"),
    (OUT_IMAGE, OUT_IMAGE.tolist(), TypeError, "not list [["),
    (OUT_IMAGE, bytearray(60), TypeError, "not bytearray bytearray("),
    (OUT_IMAGE, numpy.zeros((10, 6), numpy.uint8), ValueError, "not one of shape (10, 6)"),
    # A row short or over: the engine would write past the end of a smaller one.
    (OUT_IMAGE, numpy.zeros((5, 10), numpy.uint8), ValueError, "not one of shape (5, 10)"),
    (OUT_IMAGE, numpy.zeros((7, 10), numpy.uint8), ValueError, "not one of shape (7, 10)"),
    (OUT_IMAGE, numpy.zeros(60, numpy.uint8), ValueError, "not one of shape (60,)"),
    (OUT_IMAGE, numpy.zeros((1, 6, 10), numpy.uint8), ValueError, "not one of shape (1, 6, 10)"),
    (OUT_IMAGE, WIDE[:, ::2], ValueError, "out must be C-contiguous"),
    (OUT_IMAGE, WIDE[:, :10], ValueError, "out must be C-contiguous"),
    (OUT_IMAGE, numpy.zeros((10, 6), numpy.uint8).T, ValueError, "out must be C-contiguous"),
    (OUT_IMAGE, numpy.frombuffer(bytes(60), numpy.uint8).reshape(6, 10), ValueError, "out is read-only"),
    (OUT_IMAGE, numpy.broadcast_to(numpy.zeros(10, numpy.uint8), (6, 10)), ValueError, "C-contiguous"),
    (OUT_IMAGE, OUT_IMAGE, ValueError, "out must not share memory with image"),
    (WIDE[:, 5:15], WIDE[:, 5:15].copy(), None, None),
    (WIDE[:, 5:15], WIDE.reshape(12, 10)[3:9], ValueError, "out must not share memory with image"),
    # Read from a copy, but out would still change the caller's image.
    (WIDE[:, ::2], WIDE.reshape(12, 10)[:6], ValueError, "out must not share memory with image"),
]


@pytest.mark.parametrize("image, out, error, message", OUT_REFUSED)
def test_out_refused(image, out, error, message):
    before = image.copy()
    if error is None:
        assert entrosplit.binarize(image, 3, out=out) is out
        return
    with pytest.raises(error) as raised:
        entrosplit.binarize(image, 3, out=out)
    assert message in str(raised.value) and len(str(raised.value)) < 200
    numpy.testing.assert_array_equal(image, before)


@pytest.mark.parametrize("function", [entrosplit.binarize, entrosplit.thresholds])
def test_threads_only_by_keyword(function):
    with pytest.raises(TypeError):
        function(GRAY, 3, 2)


def test_integers_of_other_types_accepted():
    image = pages.noise(20, 20, seed=8)
    assert entrosplit.thresholds(image, numpy.int64(3), threads=numpy.uint8(2)) == entrosplit.thresholds(image, 3)


@pytest.mark.parametrize("function", [entrosplit.binarize, entrosplit.thresholds])
def test_memory_error(function):
    # 2^31 rows of 2^20 pixels, all one row in memory: neither the result
    # nor the engine's 1-bit output fits in any address space.
    huge = numpy.broadcast_to(numpy.zeros(2**20, numpy.uint8), (2**31, 2**20))
    with pytest.raises(MemoryError):
        function(huge, 15)


def test_help_says_it_all():
    for function, signature in [
        (entrosplit.binarize, "(image, region_size=None, *, threads=None, normalize_background=False, dpi=None, "
         "keep_polarity=False, return_thresholds=False, return_decision=False, out=None)"),
        (entrosplit.thresholds, "(image, region_size=15, *, threads=None, normalize_background=False, dpi=None)"),
        (entrosplit.normalize_background, "(image, tile_size=None, *, dpi=None, threads=None)"),
    ]:
        assert str(inspect.signature(function)) == signature
    for text in ("TypeError", "ValueError", "MemoryError", "GIL", "filtered.tif", "0 for black and 255 for", "--auto"):
        assert text in entrosplit.binarize.__doc__
    assert set(entrosplit.__all__) >= {"binarize", "thresholds", "normalize_background", "__version__"}


def test_version_and_type_information(source_dir, binary):
    # The release, or a snapshot past it, and what the program says.
    release = re.search(r"project\(entrosplit VERSION ([0-9.]+)", (source_dir / "CMakeLists.txt").read_text())[1]
    assert re.fullmatch(re.escape(release) + r"(\+git[0-9]{8}\.[0-9a-f]{7})?", entrosplit.__version__)
    said = subprocess.run([binary, "--version"], capture_output=True, text=True, check=True).stdout
    assert said == f"entrosplit {entrosplit.__version__}\n"
    package = pathlib.Path(entrosplit.__file__).parent
    assert (package / "py.typed").exists()
    stub = (package / "__init__.pyi").read_text()
    for name in ("def binarize(", "def thresholds(", "def normalize_background(", "__version__: str"):
        assert name in stub


def test_default_is_auto_for_binarize_and_15_for_thresholds():
    image = numpy.asarray(pages.book_page("stain", dpi=100))
    numpy.testing.assert_array_equal(entrosplit.binarize(image), entrosplit.binarize(image, None, dpi=300))
    assert entrosplit.thresholds(image) == entrosplit.thresholds(image, 15)


@pytest.mark.parametrize("normalize", [False, True])
def test_thresholds_returned_from_the_same_pass(normalize):
    image = numpy.asarray(pages.degraded_page())
    bw, pair = entrosplit.binarize(image, 3, normalize_background=normalize, dpi=150, return_thresholds=True)
    numpy.testing.assert_array_equal(bw, entrosplit.binarize(image, 3, normalize_background=normalize, dpi=150))
    assert pair == entrosplit.thresholds(image, 3, normalize_background=normalize, dpi=150)


@pytest.mark.parametrize("dpi, n", [(150, 3), (300, 15), (72, 7)])
def test_normalized_equals_command_line(gray_files, binary, tmp_path, dpi, n):
    # The command line evens out the file's pixels where they lie; the
    # module a copy of the array.
    folder = tmp_path / "run"
    folder.mkdir()
    run = subprocess.run(
        [binary, "-v", "--normalize-background", "--dpi", str(dpi), gray_files["stained.png"], str(n)],
        cwd=folder, capture_output=True, text=True, check=True,
    )
    pair = re.search(r"gray threshold (\d+), mean threshold (\d+)", run.stderr)
    with Image.open(folder / "filtered.tif") as written:
        expected = numpy.where(numpy.asarray(written), 255, 0).astype(numpy.uint8)
    with Image.open(gray_files["stained.png"]) as opened:
        image = numpy.asarray(opened)
    before = image.copy()
    bw, chosen = entrosplit.binarize(image, n, normalize_background=True, dpi=dpi, return_thresholds=True)
    numpy.testing.assert_array_equal(bw, expected)
    assert chosen == (int(pair[1]), int(pair[2]))
    numpy.testing.assert_array_equal(image, before)


def test_normalize_background_returns_a_new_evened_array():
    page = numpy.asarray(pages.degraded_page(dpi=150))
    before = page.copy()
    evened = entrosplit.normalize_background(page, dpi=150)
    numpy.testing.assert_array_equal(page, before)
    assert evened.shape == page.shape and evened.dtype == numpy.uint8 and evened.base is None
    # dpi 150 is tiles of 25; the same for every thread count and view.
    numpy.testing.assert_array_equal(evened, entrosplit.normalize_background(page, 25, threads=3))
    numpy.testing.assert_array_equal(
        entrosplit.normalize_background(page[::-1], 25)[::-1], entrosplit.normalize_background(page[::-1].copy(), 25)[::-1]
    )
    # The paper, of many levels under the falling light and the stain, is
    # of few after.
    spread = [numpy.percentile(picture, 95) - numpy.percentile(picture, 50) for picture in (page, evened)]
    assert spread[1] < spread[0] / 4
    # Without a resolution, 300 dpi: tiles of 50.
    numpy.testing.assert_array_equal(entrosplit.normalize_background(page), entrosplit.normalize_background(page, 50))


@pytest.mark.parametrize(
    "dpi, tile_size",
    [(300, 50), (297, 50), (296.99, 49), (numpy.float32(303), 51), (numpy.int64(150), 25), (45, 8), (10**6, 16384)],
)
def test_dpi_gives_the_tile_size_of_the_command_line(dpi, tile_size):
    # A sixth of an inch, halves up, within the tile sizes taken: the
    # engine's own rule, which the command line and the page follow too.
    assert entrosplit._tile_size(None, dpi) == tile_size


@pytest.mark.parametrize("tile_size", [entrosplit.min_tile_size, entrosplit.max_tile_size])
def test_normalize_takes_tile_sizes_up_to_both_limits(tile_size):
    assert (entrosplit.min_tile_size, entrosplit.max_tile_size) == (8, 16384)
    page = pages.noise(6, 10, seed=14)
    evened = entrosplit.normalize_background(page, tile_size)
    assert evened.shape == page.shape and evened.dtype == numpy.uint8


NORMALIZE_REFUSED = [
    # (function, arguments, keywords, exception, text of the message)
    (entrosplit.normalize_background, (GRAY, 7), {}, ValueError, "tile_size must be from 8 to 16384, not 7"),
    (entrosplit.normalize_background, (GRAY, 16385), {}, ValueError, "not 16385"),
    (entrosplit.normalize_background, (GRAY, 8.0), {}, TypeError, "tile_size must be an integer, not float 8.0"),
    (entrosplit.normalize_background, (GRAY, 50), {"dpi": 300}, ValueError, "give tile_size or dpi, not both"),
    (entrosplit.normalize_background, (GRAY,), {"dpi": 0}, ValueError, "dpi must be a number above 0, not 0"),
    (entrosplit.normalize_background, (GRAY,), {"dpi": "300"}, TypeError, "dpi must be a number, not str '300'"),
    (entrosplit.normalize_background, (GRAY,), {"threads": 0}, ValueError, "threads must be from 1 to 256, not 0"),
    (entrosplit.normalize_background, (GRAY.astype(float),), {}, TypeError, "not a 2-D array of float64"),
    (entrosplit.binarize, (GRAY, 3), {"normalize_background": True, "dpi": -1}, ValueError, "above 0, not -1"),
    # An array where a number belongs is quoted by its start only.
    (entrosplit.binarize, (GRAY, 3), {"normalize_background": True, "dpi": numpy.zeros(1000)}, TypeError,
     "dpi must be a number, not ndarray array([0., 0., 0., 0., 0., 0., 0., 0..."),
]


@pytest.mark.parametrize("function, arguments, keywords, error, message", NORMALIZE_REFUSED)
def test_normalize_refused(function, arguments, keywords, error, message):
    with pytest.raises(error) as raised:
        function(*arguments, **keywords)
    assert message in str(raised.value)


@pytest.mark.parametrize("function", [entrosplit.binarize, entrosplit.thresholds, entrosplit.normalize_background])
def test_errors_never_print_the_array(function):
    # A positional mistake, and an array where a number belongs.
    image = numpy.full((500, 500), 7, numpy.uint8)
    for arguments in [(image, 3, 2), (image, image), (image, 3, image)]:
        with pytest.raises(TypeError) as raised:
            function(*arguments)
        assert len(str(raised.value)) < 200 and "7, 7, 7, 7" not in str(raised.value)


def negative(page):
    """page as light print on a dark ground."""
    return Image.fromarray(255 - numpy.asarray(page))


def blank_paper():
    """Paper with its noise and nothing on it."""
    generator = numpy.random.default_rng(14)
    return Image.fromarray((225 + generator.normal(0, 4, (180, 140))).clip(0, 255).astype(numpy.uint8))


AUTO_PAGES = {
    "gutter": lambda: pages.book_page("gutter", dpi=150),
    "negative": lambda: negative(pages.book_page("uneven-light", dpi=100)),
    "blank": blank_paper,
}

AUTO_CASES = [
    # (page, file, command line options, binarize's keywords)
    ("gutter", "page.png", ["--dpi", "150"], {"dpi": 150}),
    ("gutter", "page.png", ["--dpi", "300"], {"dpi": 300}),
    # The resolution the file states, and 300 where it states none.
    ("gutter", "page.png", [], {"dpi": 150}),
    ("gutter", "page.pgm", [], {}),
    ("negative", "page.png", ["--dpi", "100"], {"dpi": 100}),
    ("negative", "page.png", ["--dpi", "100", "--keep-polarity"], {"dpi": 100, "keep_polarity": True}),
    ("blank", "page.pgm", [], {}),
]

FOUND = re.compile(
    r"--auto: (?:(?P<blank>a blank page)[^;]*|(?P<inverted>light print on a dark ground)?.*?strokes found by "
    r"(?P<edge_pixels>\d+) edge pixels of contrast above (?P<contrast_threshold>\d+)); "
    r"gray threshold (?P<gray_threshold>\d+), mean threshold (?P<mean_threshold>\d+)"
)


@pytest.mark.parametrize("page, file, options, keywords", AUTO_CASES)
def test_auto_equals_command_line(tmp_path, binary, page, file, options, keywords):
    path = tmp_path / file
    picture = AUTO_PAGES[page]()
    picture.save(path, **({"dpi": picture.info["dpi"]} if "dpi" in picture.info and file.endswith(".png") else {}))
    run = subprocess.run(
        [binary, "-v", "--auto", *options, "-o", tmp_path / "out.tif", path], capture_output=True, text=True, check=True
    )
    with Image.open(tmp_path / "out.tif") as written:
        expected = numpy.where(numpy.asarray(written), 255, 0).astype(numpy.uint8)
    with Image.open(path) as opened:
        image = numpy.asarray(opened)
    bw, decision = entrosplit.binarize(image, return_decision=True, **keywords)
    numpy.testing.assert_array_equal(bw, expected)
    said = FOUND.search(run.stderr)
    assert said, run.stderr
    assert decision["blank"] == (said["blank"] is not None) == (page == "blank")
    assert decision["inverted"] == (said["inverted"] is not None) == (page == "negative")
    # A blank page's line says neither its edges nor their contrast.
    for field in ("gray_threshold", "mean_threshold", "contrast_threshold", "edge_pixels"):
        assert said[field] is None or decision[field] == int(said[field]), field
    assert set(decision) == {"blank", "inverted", "gray_threshold", "mean_threshold", "contrast_threshold",
                             "noise_range", "edge_pixels", "neighbourhood"}
    assert (decision["edge_pixels"] == 0) == decision["blank"] and decision["noise_range"] > 0


def test_auto_same_for_any_threads_view_and_out():
    image = numpy.asarray(pages.book_page("vignette", dpi=100))
    expected, decision = entrosplit.binarize(image, return_decision=True, threads=1)
    assert set(numpy.unique(expected)) == {0, 255}
    for threads in (2, 7, None):
        numpy.testing.assert_array_equal(entrosplit.binarize(image, threads=threads), expected)
    numpy.testing.assert_array_equal(entrosplit.binarize(image[::-1].copy())[::-1], entrosplit.binarize(image[::-1])[::-1])
    out = numpy.full(image.shape, 7, numpy.uint8)
    returned, found = entrosplit.binarize(image, out=out, return_decision=True)
    assert returned is out and found == decision
    numpy.testing.assert_array_equal(out, expected)


AUTO_REFUSED = [
    # (region_size, keywords, exception, text of the message)
    (None, {"normalize_background": True}, ValueError, "normalize_background is for a region size"),
    (None, {"return_thresholds": True}, ValueError, "return_decision=True gives"),
    (3, {"keep_polarity": True}, ValueError, "keep_polarity is for binarize without a region size"),
    (3, {"return_decision": True}, ValueError, "return_thresholds=True gives the pair"),
    (None, {"dpi": 0}, ValueError, "dpi must be a number above 0, not 0"),
    (None, {"dpi": True}, TypeError, "dpi must be a number, not bool True"),
    (None, {"threads": 0}, ValueError, "threads must be from 1 to 256, not 0"),
    (None, {"out": OUT_IMAGE}, ValueError, "out must be a uint8 array of the image's shape (4, 5)"),
]


@pytest.mark.parametrize("region_size, keywords, error, message", AUTO_REFUSED)
def test_auto_refused(region_size, keywords, error, message):
    with pytest.raises(error) as raised:
        entrosplit.binarize(GRAY, region_size, **keywords)
    assert message in str(raised.value)
