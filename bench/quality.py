#!/usr/bin/python3
"""How well entrosplit and other binarisation methods keep the ink of real
pages: every method on every page of the DIBCO / H-DIBCO test sets, scored
against the pages' hand-made ground truth (bench/quality_score.py), in one
run. Prints one Markdown table: per method, the mean F-measure of each set,
and over all pages the mean F-measure, PSNR, DRD, precision, recall and
stroke-width ratio, and the page with the lowest F-measure.

Usage: bench/quality.py [--entrosplit PATH] [--jobs N] [--sets SET...]
                        [--method NAME]... [--pages] [--known-text] [--scale F] [--data DIR]

The pages are read where they lie: --data, else $ENTROSPLIT_DIBCO, else
../shared/dibco beside the project. --known-text adds the pages of known
text that tools/region_size_study.sh renders at 150 and 300 dpi, scored
against their clean masks and, with tesseract, by OCR character accuracy.
--scale 2 scores every page as a scan at twice its resolution would be,
resampled with its truth.
"""

import argparse
import ctypes
import ctypes.util
import functools
import io
import math
import multiprocessing
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy
from PIL import Image
from skimage.filters import threshold_otsu, threshold_sauvola

import quality_score
import text_accuracy

ROOT = pathlib.Path(__file__).resolve().parents[1]
SETS = ("dibco2009", "hdibco2010", "dibco2011", "hdibco2012", "dibco2013")
# The DIBCO pages carry no trustworthy resolution; most were scanned near 300 dpi.
DIBCO_DPI = 300
KNOWN_TEXT_SETS = ("text-150", "text-300")
METHODS = (
    "entrosplit-3",
    "entrosplit-15",
    "entrosplit-book-3",
    "entrosplit-book-51",
    "entrosplit-auto",
    "skimage-otsu",
    "skimage-sauvola",
    "leptonica-otsu-adaptive",
    "leptonica-sauvola",
)
IFF_PNM = 11


def entrosplit_arguments(method, dpi):
    """The options before the input and the region size after it."""
    book = ["-g", "--normalize-background", "--dpi", str(dpi)]
    return {
        "entrosplit-3": (["-g"], ["3"]),
        "entrosplit-15": (["-g"], ["15"]),
        "entrosplit-book-3": (book, ["3"]),
        "entrosplit-book-51": (book, ["51"]),
        "entrosplit-auto": (["--auto", "-g"], []),
    }[method]


def accepts_auto(binary):
    """Whether this entrosplit has --auto: one run on a small page."""
    with tempfile.TemporaryDirectory() as work:
        page = pathlib.Path(work) / "page.png"
        gray = numpy.full((64, 64), 220, numpy.uint8)
        gray[20:44, 20:44] = 30
        Image.fromarray(gray).save(page)
        run = subprocess.run([binary, "--auto", "-g", "-o", str(page.with_suffix(".tif")), str(page)],
                             capture_output=True)
        return run.returncode == 0


def run_entrosplit(binary, method, page, dpi, work):
    before, after = entrosplit_arguments(method, dpi)
    out = pathlib.Path(work) / "out.tif"
    # One thread each: the pages themselves run in parallel.
    run = subprocess.run([binary, "-j", "1", *before, "-o", str(out), str(page), *after],
                         capture_output=True, text=True)
    if run.returncode != 0:
        # Scored as a blank result, so that the failure shows in the table.
        print("%s failed on %s: %s" % (method, page, run.stderr.strip()), file=sys.stderr)
        return None
    return quality_score.load_ink(out)


@functools.lru_cache(maxsize=None)
def leptonica():
    """Leptonica's C API through ctypes (None where it is not installed)."""
    name = ctypes.util.find_library("lept")
    if not name:
        return None
    lept = ctypes.CDLL(name)
    pix, pix_out = ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)
    lept.pixReadMem.restype = pix
    lept.pixReadMem.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lept.pixOtsuAdaptiveThreshold.argtypes = [pix, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_float, pix_out, pix_out]
    lept.pixSauvolaBinarizeTiled.argtypes = [pix, ctypes.c_int, ctypes.c_float, ctypes.c_int, ctypes.c_int,
                                             pix_out, pix_out]
    lept.pixWriteMem.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t), pix,
                                 ctypes.c_int]
    lept.pixDestroy.argtypes = [pix_out]
    lept.lept_free.argtypes = [ctypes.c_void_p]
    return lept


def run_leptonica(method, gray):
    """Leptonica on the same gray page as the other methods, handed over as
    PGM and its 1-bit result (1 = ink) taken back as PBM."""
    lept = leptonica()
    encoded = io.BytesIO()
    Image.fromarray(gray).save(encoded, "PPM")
    source = ctypes.c_void_p(lept.pixReadMem(encoded.getvalue(), len(encoded.getvalue())))
    binary = ctypes.c_void_p()
    if method == "leptonica-otsu-adaptive":
        # Tiles of about an inch, no smoothing of their thresholds, and
        # scorefract 0.1, which Leptonica's notes call typical.
        failed = lept.pixOtsuAdaptiveThreshold(source, 300, 300, 0, 0, 0.1, None, ctypes.byref(binary))
    else:
        # A 25-pixel window as scikit-image's Sauvola has; factor 0.34.
        failed = lept.pixSauvolaBinarizeTiled(source, 12, 0.34, 1, 1, None, ctypes.byref(binary))
    data, size = ctypes.c_void_p(), ctypes.c_size_t()
    if failed or lept.pixWriteMem(ctypes.byref(data), ctypes.byref(size), binary, IFF_PNM):
        raise RuntimeError(method + " failed")
    ink = numpy.asarray(Image.open(io.BytesIO(ctypes.string_at(data, size.value))).convert("L")) < 128
    lept.lept_free(data)
    lept.pixDestroy(ctypes.byref(binary))
    lept.pixDestroy(ctypes.byref(source))
    return ink


def binarize(method, page, gray, dpi, binary, work):
    """The method's ink on the page (None where the method failed)."""
    if method.startswith("entrosplit-"):
        return run_entrosplit(binary, method, page, dpi, work)
    if method.startswith("leptonica-"):
        return run_leptonica(method, gray)
    if method == "skimage-otsu":
        return gray <= threshold_otsu(gray)
    return gray <= threshold_sauvola(gray, window_size=25, k=0.2)


def ocr_accuracy(ink, dpi, text, work):
    """Character accuracy of tesseract's reading of the result: 1 - edit
    distance over the length of the known text, blanks runs as one."""
    image = pathlib.Path(work) / "ocr.png"
    Image.fromarray(numpy.where(ink, 0, 255).astype(numpy.uint8)).save(image)
    run = subprocess.run(["tesseract", str(image), "stdout", "--dpi", str(dpi)], capture_output=True, text=True,
                         env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    return text_accuracy.character_accuracy(run.stdout, text)


def resampled(page, truth_path, scale, work):
    """The page and its truth at scale times their size, as a finer or
    coarser scan of the same page: the page resampled bicubically (saved
    where the command line reads it), the truth bilinearly and cut at half."""
    image = Image.open(page).convert("L")
    size = (round(image.width * scale), round(image.height * scale))
    page = pathlib.Path(work) / "scaled.png"
    image.resize(size, Image.BICUBIC).save(page)
    truth = numpy.asarray(Image.open(truth_path).convert("L").resize(size, Image.BILINEAR)) < 128
    return page, truth


def score_page(task):
    """One method on one page: (method, set, page, measures)."""
    method, set_name, page_name, page, truth_path, dpi, binary, text, scale = task
    with tempfile.TemporaryDirectory() as work:
        if scale == 1:
            truth = quality_score.load_ink(truth_path)
        else:
            page, truth = resampled(page, truth_path, scale, work)
            dpi = round(dpi * scale)
        gray = numpy.asarray(Image.open(page).convert("L"))
        ink = binarize(method, page, gray, dpi, binary, work)
        if ink is None:
            ink = numpy.zeros_like(truth)
        # The inverted page's mask is its white text on black; --auto writes
        # that text dark on white, and is scored against the text itself.
        if page_name == "inverted" and method == "entrosplit-auto":
            truth = ~truth
        measures = quality_score.score(truth, ink)
        if text is not None:
            measures["ocr"] = ocr_accuracy(ink, dpi, text, work)
    return method, set_name, page_name, measures


def dibco_pages(data, sets):
    """(set, page, image, truth, dpi) of every page of the sets."""
    pages = []
    for set_name in sets:
        for truth in sorted((data / set_name).glob("*-gt.png")):
            name = truth.name[: -len("-gt.png")]
            pages.append((set_name, name, truth.with_name(name + ".png"), truth, DIBCO_DPI))
    return pages


def render_known_text(work, jobs):
    """The study's pages of known text, made by the study's own functions
    (taken from tools/region_size_study.sh, so both score the same pages):
    (set, page, image, truth, dpi) of each, and the text."""
    script = (ROOT / "tools" / "region_size_study.sh").read_text()
    definitions = script[script.index("convert() {"): script.index("export -f render make_page")]
    subprocess.run(["bash", "-c", "set -euo pipefail\n" + definitions + """
export text
export -f convert render make_page
for dpi in 150 300; do printf "%s $dpi\\n" "${variants[@]}"; done | xargs -P "$1" -L 1 bash -c 'make_page "$0" "$1"'
printf '%s\\n' "${variants[@]}" >variants
""", "render", str(jobs)], cwd=work, check=True)
    variants = (work / "variants").read_text().split()
    pages = []
    for dpi in (150, 300):
        for variant in variants:
            image = next(work.glob("page-%d-%s.*" % (dpi, variant)))
            pages.append(("text-%d" % dpi, variant, image, work / ("mask-%d-%s.png" % (dpi, variant)), dpi))
    return pages, (work / "truth.txt").read_text()


def mean(values):
    finite = [value for value in values if not math.isnan(value)]
    return sum(finite) / len(finite) if finite else math.nan


def summary_table(methods, results, sets, ocr):
    """Rows methods; each set's mean F-measure, then over all pages the means,
    the worst page and, for pages of known text, OCR accuracy."""
    columns = ["method", *sets, "mean F", "PSNR", "DRD", "worst page (F)", "precision", "recall", "stroke ratio"]
    if ocr:
        columns += ["OCR mean", "OCR lowest"]
    lines = ["| " + " | ".join(columns) + " |", "|" + "---|" * len(columns)]
    for method in methods:
        pages = {key: value for key, value in results[method].items() if key[0] in sets}
        if not pages:
            continue
        row = [method]
        for set_name in sets:
            row.append("%.2f" % mean([v["f_measure"] for k, v in pages.items() if k[0] == set_name]))
        worst = min(pages, key=lambda key: pages[key]["f_measure"])
        row += ["%.2f" % mean([v[measure] for v in pages.values()]) for measure in ("f_measure", "psnr", "drd")]
        row.append("%s/%s (%.2f)" % (*worst, pages[worst]["f_measure"]))
        row += ["%.2f" % mean([v[measure] for v in pages.values()]) for measure in ("precision", "recall")]
        row.append("%.3f" % mean([v["stroke_ratio"] for v in pages.values()]))
        if ocr:
            lowest = min(pages, key=lambda key: pages[key]["ocr"])
            row += ["%.1f" % mean([v["ocr"] for v in pages.values()]),
                    "%.1f (%s/%s)" % (pages[lowest]["ocr"], *lowest)]
        lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines)


def pages_table(methods, results, pages):
    """Each page's F-measure under every method."""
    lines = ["| page | " + " | ".join(methods) + " |", "|" + "---|" * (len(methods) + 1)]
    for set_name, name, *_ in pages:
        row = ["%.2f" % results[method][(set_name, name)]["f_measure"] for method in methods]
        lines.append("| %s/%s | %s |" % (set_name, name, " | ".join(row)))
    return "\n".join(lines)


def chosen_methods(names, binary):
    """The methods asked for, less those this machine or binary cannot run."""
    methods = list(names or METHODS)
    unknown = [name for name in methods if name not in METHODS]
    if unknown:
        sys.exit("unknown method %s; methods: %s" % (", ".join(unknown), ", ".join(METHODS)))
    if any(name.startswith("entrosplit-") for name in methods) and not os.access(binary, os.X_OK):
        sys.exit("no entrosplit at %s (build it, or give --entrosplit)" % binary)
    if "entrosplit-auto" in methods and not accepts_auto(binary):
        if names:
            sys.exit("%s has no --auto" % binary)
        methods.remove("entrosplit-auto")
    if leptonica() is None:
        if any(name.startswith("leptonica-") for name in methods) and names:
            sys.exit("Leptonica (liblept) is not installed")
        methods = [name for name in methods if not name.startswith("leptonica-")]
    return methods


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--entrosplit", default=str(ROOT / "build" / "entrosplit"), help="the binary to measure")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="pages scored at once")
    parser.add_argument("--sets", nargs="*", choices=SETS, default=list(SETS), help="DIBCO sets to score")
    parser.add_argument("--method", action="append", metavar="NAME", help="run only this method (repeatable): "
                        + ", ".join(METHODS))
    parser.add_argument("--pages", action="store_true", help="print every page's F-measure under every method")
    parser.add_argument("--known-text", action="store_true", help="add the rendered pages of known text")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="resample every page and its truth by this factor first (2: a scan at twice the "
                        "resolution)")
    parser.add_argument("--data", default=os.environ.get("ENTROSPLIT_DIBCO", str(ROOT.parent / "shared" / "dibco")),
                        help="the DIBCO pages (default $ENTROSPLIT_DIBCO or ../shared/dibco)")
    args = parser.parse_args()
    binary = str(pathlib.Path(args.entrosplit).resolve())
    methods = chosen_methods(args.method, binary)
    data = pathlib.Path(args.data)
    if args.sets and not (data / args.sets[0]).is_dir():
        sys.exit("no DIBCO pages in %s (give --data or set ENTROSPLIT_DIBCO)" % data)

    with tempfile.TemporaryDirectory() as work:
        pages, text = dibco_pages(data, args.sets), None
        if args.known_text:
            known, text = render_known_text(pathlib.Path(work), args.jobs)
            pages += known
            if not shutil.which("tesseract"):
                text = None
        tasks = [(method, set_name, name, image, truth, dpi, binary, text if set_name in KNOWN_TEXT_SETS else None,
                  args.scale)
                 for set_name, name, image, truth, dpi in pages for method in methods]
        # The largest pages first, so that none is left running alone at the end.
        tasks.sort(key=lambda task: -math.prod(Image.open(task[3]).size))
        results = {method: {} for method in methods}
        with multiprocessing.Pool(args.jobs) as pool:
            for method, set_name, name, measures in pool.imap_unordered(score_page, tasks):
                results[method][(set_name, name)] = measures

    tables = []
    if args.sets:
        tables.append(summary_table(methods, results, args.sets, ocr=False))
    if args.known_text:
        tables.append(summary_table(methods, results, KNOWN_TEXT_SETS, ocr=text is not None))
    if args.pages:
        tables.append(pages_table(methods, results, pages))
    print("\n\n".join(tables))


if __name__ == "__main__":
    main()
