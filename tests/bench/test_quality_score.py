"""The benchmark's scorer on pages small enough to score by hand."""
import math
import os
import pathlib
import subprocess
import sys

import numpy
import pytest
from PIL import Image

# The scorer needs SciPy and scikit-image, which the benchmark's machines
# have and a bare build machine may not: the run shows as skipped there.
pytest.importorskip("scipy")
pytest.importorskip("skimage")

SOURCE_DIR = pathlib.Path(os.environ.get("ENTROSPLIT_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
sys.path.insert(0, str(SOURCE_DIR / "bench"))
import quality_score  # noqa: E402

# The DRD weights by hand: 1 / distance for the 24 neighbours of a 5 x 5
# window, over their sum.
R2, R5, R8 = math.sqrt(2), math.sqrt(5), math.sqrt(8)
ALL_WEIGHTS = 4 * 1 + 4 / R2 + 4 / 2 + 8 / R5 + 4 / R8


def truth_page():
    """16 x 16 paper, a 4 x 4 square of ink across the middle, so that each
    of the four 8 x 8 blocks holds ink and paper."""
    truth = numpy.zeros((16, 16), bool)
    truth[6:10, 6:10] = True
    return truth


def with_flips(*pixels):
    result = truth_page()
    for pixel in pixels:
        result[pixel] = not result[pixel]
    return result


def empty_result_drd():
    """Each lost ink pixel costs the weights of its ink neighbours: over the
    square, each offset (dy, dx) joins (4 - |dy|)(4 - |dx|) pairs."""
    total = 0.0
    for dy in range(-2, 3):
        for dx in range(-2, 3):
            if dy or dx:
                total += (4 - abs(dy)) * (4 - abs(dx)) / math.hypot(dy, dx)
    return total / ALL_WEIGHTS / 4


CASES = {
    # name: result, F, precision, recall, PSNR, DRD (four nonuniform blocks)
    "perfect": (truth_page(), 100, 100, 100, math.inf, 0),
    # All 24 neighbours are paper, as the truth is there: the whole weight.
    "speck on open paper": (with_flips((2, 2)), 100 * 32 / 33, 100 * 16 / 17, 100, 10 * math.log10(256), 1 / 4),
    # The window stops at the page's corner: a quarter of it is left.
    "speck in the corner": (
        with_flips((0, 0)),
        100 * 32 / 33,
        100 * 16 / 17,
        100,
        10 * math.log10(256),
        (2 + 2 / 2 + 1 / R2 + 2 / R5 + 1 / R8) / ALL_WEIGHTS / 4,
    ),
    # A hole near the square's corner: its 15 ink neighbours count.
    "hole in the ink": (
        with_flips((7, 7)),
        100 * 30 / 31,
        100,
        100 * 15 / 16,
        10 * math.log10(256),
        (4 + 4 / R2 + 2 / 2 + 4 / R5 + 1 / R8) / ALL_WEIGHTS / 4,
    ),
    "empty": (numpy.zeros((16, 16), bool), 0, 0, 0, 10 * math.log10(256 / 16), empty_result_drd()),
}


@pytest.mark.parametrize("name", CASES)
def test_measures_by_hand(name):
    result, f_measure, precision, recall, psnr, drd = CASES[name]
    got = quality_score.score(truth_page(), result)
    expected = {"f_measure": f_measure, "precision": precision, "recall": recall, "psnr": psnr, "drd": drd}
    assert {key: got[key] for key in expected} == pytest.approx(expected, abs=1e-9)


def test_stroke_ratio():
    truth = numpy.zeros((20, 60), bool)
    truth[5:7, 10:50] = True
    thinned = truth.copy()
    thinned[6] = False
    assert quality_score.score(truth, truth)["stroke_ratio"] == pytest.approx(1)
    assert quality_score.score(truth, thinned)["stroke_ratio"] == pytest.approx(0.5, abs=0.02)
    # No ink found: no stroke to measure.
    assert math.isnan(quality_score.score(truth, numpy.zeros_like(truth))["stroke_ratio"])


def test_command_reads_files_of_any_mode(tmp_path):
    """The truth as a 1-bit PNG, the result as colour: below 128 is ink in both."""
    truth, result = truth_page(), with_flips((2, 2))
    Image.fromarray(~truth).convert("1").save(tmp_path / "gt.png")
    colour = numpy.where(result[..., None], [90, 20, 40], [250, 240, 200]).astype(numpy.uint8)
    Image.fromarray(colour).save(tmp_path / "result.png")
    printed = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "bench" / "quality_score.py"), "score", tmp_path / "gt.png",
         tmp_path / "result.png"],
        check=True, capture_output=True, text=True).stdout
    values = dict(pair.split("=") for pair in printed.split())
    assert float(values["f_measure"]) == pytest.approx(100 * 32 / 33, abs=1e-4)
    assert float(values["drd"]) == pytest.approx(1 / 4, abs=1e-4)
