"""The OCRmyPDF plugin, its hooks alone and end to end with Debian's
ocrmypdf and tesseract on degraded pages of known text, and the commands
of python/README.md as written there."""
import re
import subprocess
import sys
from types import SimpleNamespace

import numpy
import pytest
from PIL import Image

import entrosplit
import entrosplit.ocrmypdf as plugin
import pages

DPI = 150


BOOK_PAGES = ["uneven-light", "stain", "gutter", "vignette"]


def page_context(region_size=None, final=False, normalize_background=None):
    return SimpleNamespace(
        options=SimpleNamespace(
            entrosplit_region_size=region_size,
            entrosplit_final=final,
            entrosplit_normalize_background=normalize_background,
        )
    )


SETTINGS = [
    # (region size, normalize option as parsed, binarize's arguments)
    (None, None, ((), {})),
    (7, None, ((7,), {"normalize_background": True})),
    (7, True, ((7,), {"normalize_background": True})),
    (7, False, ((7,), {"normalize_background": False})),
]


@pytest.mark.parametrize("region_size, normalize, arguments", SETTINGS)
@pytest.mark.parametrize("mode", ["L", "RGB", "RGBA", "P", "1"])
def test_ocr_image_binarised_at_its_size_and_resolution(mode, region_size, normalize, arguments):
    page = pages.degraded_page(dpi=DPI)
    image = page.convert(mode)
    image.info["dpi"] = (DPI, DPI)
    context = page_context(region_size=region_size, normalize_background=normalize)
    result = plugin.filter_ocr_image(page=context, image=image)
    assert result.mode == "1" and result.size == image.size
    assert result.info["dpi"] == (DPI, DPI)
    gray = numpy.asarray(image.convert("L"))
    positional, keywords = arguments
    expected = entrosplit.binarize(gray, *positional, dpi=DPI, **keywords) != 0
    numpy.testing.assert_array_equal(numpy.asarray(result), expected)


def test_defaults_are_the_settings_found_on_each_page():
    parser = __import__("argparse").ArgumentParser()
    plugin.add_options(parser)
    defaults = parser.parse_args([])
    assert defaults.entrosplit_region_size is None and defaults.entrosplit_normalize_background is None
    assert not parser.parse_args(["--no-entrosplit-normalize-background"]).entrosplit_normalize_background
    assert parser.parse_args(["--entrosplit-region-size", "15"]).entrosplit_region_size == 15


def test_page_image_binarised_only_when_asked(tmp_path):
    visible = tmp_path / "visible.png"
    pages.degraded_page(dpi=DPI).convert("RGB").save(visible, dpi=(DPI, DPI))
    assert plugin.filter_page_image(page=page_context(), image_filename=visible) == visible
    written = plugin.filter_page_image(page=page_context(final=True), image_filename=visible)
    assert written.parent == visible.parent and written != visible
    with Image.open(written) as result, Image.open(visible) as original:
        assert result.mode == "1" and result.size == original.size
        # PNG keeps whole dots per metre.
        assert result.info["dpi"] == pytest.approx((DPI, DPI), abs=0.05)


def character_accuracy(text, truth):
    """1 - (Levenshtein distance / length of truth), on text with runs of
    white space made one blank."""
    text, truth = " ".join(text.split()), " ".join(truth.split())
    previous = list(range(len(text) + 1))
    for k, wanted in enumerate(truth, 1):
        current = [k]
        for j, got in enumerate(text, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (wanted != got)))
        previous = current
    return max(0.0, 1 - previous[-1] / len(truth))


@pytest.fixture(scope="module")
def degraded_pdf(tmp_path_factory):
    path = tmp_path_factory.mktemp("pdf") / "page.pdf"
    pages.degraded_page(dpi=DPI).save(path, resolution=DPI)
    return path


@pytest.fixture(scope="module")
def book_pdf(tmp_path_factory):
    """Four pages of a degraded book, one of each kind, at DPI."""
    path = tmp_path_factory.mktemp("book") / "book.pdf"
    first, *others = [pages.book_page(kind, dpi=DPI, seed=k) for k, kind in enumerate(BOOK_PAGES)]
    first.save(path, resolution=DPI, save_all=True, append_images=others)
    return path


def ocrmypdf(*arguments):
    command = [sys.executable, "-m", "ocrmypdf", "--quiet", "--jobs", "1", "--output-type", "pdf", *map(str, arguments)]
    return subprocess.run(command, capture_output=True, text=True)


def image_list(pdf):
    """(width, height, bits per component) of every image in pdf."""
    listing = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True).stdout
    return [(int(row.split()[3]), int(row.split()[4]), int(row.split()[7])) for row in listing.splitlines()[2:]]


def read_with(degraded_pdf, folder, name, *options):
    sidecar, output = folder / f"{name}.txt", folder / f"{name}.pdf"
    run = ocrmypdf(*options, "--sidecar", sidecar, degraded_pdf, output)
    assert run.returncode == 0, run.stderr
    return character_accuracy(sidecar.read_text(), "\n".join(pages.TEXT)), output


def test_plugin_reads_a_degraded_page_at_least_as_well(degraded_pdf, tmp_path):
    without, _ = read_with(degraded_pdf, tmp_path, "without")
    with_plugin, output = read_with(degraded_pdf, tmp_path, "with", "--plugin", "entrosplit.ocrmypdf")
    print(f"character accuracy: {without:.1%} without the plugin, {with_plugin:.1%} with it")
    assert with_plugin >= without
    assert with_plugin > 0.9
    # The visible page is left as it was: 8-bit gray.
    assert image_list(output) == image_list(degraded_pdf)


def page_accuracies(sidecar):
    """Character accuracy of every page of an OCRmyPDF sidecar, whose pages
    are separated by form feeds."""
    return [character_accuracy(text, "\n".join(pages.TEXT)) for text in sidecar.read_text().split("\f")[: len(BOOK_PAGES)]]


def test_every_page_of_a_book_reads_at_least_as_well(book_pdf, tmp_path):
    readings = {}
    for name, options in [("without", []), ("with", ["--plugin", "entrosplit.ocrmypdf"])]:
        sidecar = tmp_path / f"{name}.txt"
        run = ocrmypdf(*options, "--sidecar", sidecar, book_pdf, tmp_path / f"{name}.pdf")
        assert run.returncode == 0, run.stderr
        readings[name] = page_accuracies(sidecar)
    print("character accuracy per page, without and with the plugin:", readings)
    for kind, without, with_plugin in zip(BOOK_PAGES, readings["without"], readings["with"]):
        assert with_plugin >= without, kind
        assert with_plugin > 0.95, kind


@pytest.mark.parametrize("options", [[], ["--entrosplit-region-size", "3"]], ids=["found", "region size 3"])
def test_final_pages_have_no_shadow_bars(book_pdf, tmp_path, options):
    output = tmp_path / "final.pdf"
    run = ocrmypdf("--plugin", "entrosplit.ocrmypdf", *options, "--entrosplit-final", "--force-ocr", book_pdf, output)
    assert run.returncode == 0, run.stderr
    subprocess.run(["pdfimages", "-png", output, tmp_path / "page"], check=True)
    images = sorted(tmp_path.glob("page-*.png"))
    assert len(images) == len(BOOK_PAGES)
    for kind, image in zip(BOOK_PAGES, images):
        with Image.open(image) as final:
            black = numpy.asarray(final.convert("L")) < 128
        # Text blackens a column or a scan line by half at most; a
        # shadow's bar would make them black from end to end. The spine's
        # hard edge may stay as a line, no wider than a twelfth of an inch.
        assert (black.mean(axis=0) >= 0.8).sum() <= DPI // 12, kind
        assert black.mean(axis=1).max() < 0.8, kind


def test_final_page_is_one_bit(degraded_pdf, tmp_path):
    accuracy, output = read_with(
        degraded_pdf, tmp_path, "final", "--plugin", "entrosplit.ocrmypdf", "--entrosplit-final", "--force-ocr"
    )
    assert accuracy > 0.9
    [(width, height, bits)] = image_list(output)
    assert (width, height, bits) == (*image_list(degraded_pdf)[0][:2], 1)


def test_blank_page_stays_white(tmp_path):
    # A page of text, then paper with its noise and nothing on it, which a
    # region size would fill with black specks.
    generator = numpy.random.default_rng(5)
    text = pages.degraded_page(dpi=DPI)
    blank = Image.fromarray((228 + generator.normal(0, 5, text.size[::-1])).clip(0, 255).astype(numpy.uint8))
    source = tmp_path / "two.pdf"
    text.save(source, resolution=DPI, save_all=True, append_images=[blank])
    accuracy, output = read_with(
        source, tmp_path, "final", "--plugin", "entrosplit.ocrmypdf", "--entrosplit-final", "--force-ocr"
    )
    assert accuracy > 0.9
    first, second = page_images(output, tmp_path / "images")
    assert (first == 0).mean() > 0.01
    assert (second != 0).mean() > 0.999


def page_images(pdf, folder):
    """The pixels of each page's one image in pdf, in page order."""
    folder.mkdir()
    subprocess.run(["pdfimages", "-png", pdf, folder / "page"], check=True)
    return [numpy.asarray(Image.open(path)) for path in sorted(folder.iterdir())]


def test_final_pages_at_any_job_count_are_their_own(tmp_path):
    # Twelve small pages told apart by where their bar lies; OCR itself is
    # switched off (a zero tesseract timeout) since only the page images count.
    pages_in = []
    for k in range(12):
        page = Image.new("L", (120, 160), 200)
        page.paste(20, (10, 10 + k * 11, 110, 18 + k * 11))
        pages_in.append(page)
    source = tmp_path / "book.pdf"
    pages_in[0].save(source, save_all=True, append_images=pages_in[1:], resolution=30)
    options = ["--plugin", "entrosplit.ocrmypdf", "--entrosplit-final", "--force-ocr", "--tesseract-timeout", "0"]

    def final_pages(name, jobs):
        run = ocrmypdf(*options, source, tmp_path / f"{name}.pdf", "--jobs", jobs)
        assert run.returncode == 0, run.stderr
        return page_images(tmp_path / f"{name}.pdf", tmp_path / name)

    expected = final_pages("one-job", 1)
    assert len({page.tobytes() for page in expected}) == 12
    for attempt in range(4):
        got = final_pages(f"four-jobs-{attempt}", 4)
        assert len(got) == 12
        for number, (page, wanted) in enumerate(zip(got, expected), 1):
            assert numpy.array_equal(page, wanted), f"run {attempt}: page {number} is not its own"


@pytest.mark.parametrize(
    "options, message",
    [
        (["--entrosplit-final"], "--entrosplit-final needs --force-ocr, --deskew or --clean-final"),
        (["--entrosplit-final", "--remove-background"], "--entrosplit-final cannot go with --remove-background"),
        (["--entrosplit-final", "--remove-background", "--force-ocr"], "cannot go with --remove-background"),
        (["--entrosplit-normalize-background"], "--entrosplit-normalize-background needs --entrosplit-region-size"),
        (["--no-entrosplit-normalize-background"], "--no-entrosplit-normalize-background needs"),
        (["--entrosplit-region-size", "65536"], "--entrosplit-region-size must be from 0 to 65535, not 65536"),
        (["--entrosplit-region-size", "-1"], "--entrosplit-region-size must be from 0 to 65535, not -1"),
    ],
)
def test_refused_options(degraded_pdf, tmp_path, options, message):
    run = ocrmypdf("--plugin", "entrosplit.ocrmypdf", *options, degraded_pdf, tmp_path / "out.pdf")
    assert run.returncode != 0
    assert message in run.stderr
    assert not (tmp_path / "out.pdf").exists()


def readme_commands(source_dir, recipe):
    """The command lines of python/README.md's block after "# recipe: NAME"."""
    readme = (source_dir / "python" / "README.md").read_text()
    found = re.search(rf"^# recipe: {recipe}\n(.*?)^```", readme, re.M | re.S)
    assert found, f"no {recipe} recipe in python/README.md"
    return [line for line in found[1].splitlines() if line.strip()]


def test_readme_commands_with_debians_ocrmypdf(source_dir, book_pdf, tmp_path):
    # The package where Debian's python3 finds it, as an install for
    # /usr/local puts it: here the build's own, through PYTHONPATH.
    (tmp_path / "scan.pdf").write_bytes(book_pdf.read_bytes())
    commands = readme_commands(source_dir, "ocrmypdf")
    assert all(command.startswith("ocrmypdf ") for command in commands)
    for command in commands:
        run = subprocess.run(["bash", "-c", command], cwd=tmp_path, capture_output=True, text=True)
        assert run.returncode == 0, f"{command}: {run.stderr}"
    assert image_list(tmp_path / "scan-ocr.pdf") == image_list(book_pdf)
    assert {bits for _, _, bits in image_list(tmp_path / "scan-bw-ocr.pdf")} == {1}
