#!/usr/bin/python3
"""Scores a binarised page against its ground truth with the measures of the
document-binarisation contests (DIBCO), ink taken as the positive class:
pixel F-measure, precision and recall (percent), PSNR, DRD (Lu, Wang and Kot's
distance-reciprocal distortion, as the 2013 contest computes it), and the
ratio of the result's mean stroke width to the truth's.

Images are read as gray levels, below 128 is ink; arrays passed in are
boolean, True for ink.

Usage: quality_score.py score GT RESULT   prints one line of name=value pairs
"""

import math
import sys

import numpy
from PIL import Image
from scipy import ndimage
from skimage.morphology import skeletonize

MEASURES = ("f_measure", "precision", "recall", "psnr", "drd", "stroke_ratio")


def drd_weights():
    """The 5 x 5 weights of DRD: the reciprocal of the distance to the centre,
    none for the centre itself, summing to 1."""
    offsets = numpy.arange(-2, 3)
    distance = numpy.hypot(offsets[:, None], offsets[None, :])
    weights = numpy.divide(1.0, distance, out=numpy.zeros_like(distance), where=distance > 0)
    return weights / weights.sum()


WEIGHTS = drd_weights()


def load_ink(path):
    return numpy.asarray(Image.open(path).convert("L")) < 128


def nonuniform_blocks(truth):
    """The 8 x 8 blocks of the truth, whole blocks only, that hold ink and
    paper both."""
    rows, columns = truth.shape[0] // 8, truth.shape[1] // 8
    blocks = truth[: rows * 8, : columns * 8].reshape(rows, 8, columns, 8)
    ink = blocks.sum(axis=(1, 3))
    return int(numpy.count_nonzero((ink > 0) & (ink < 64)))


def drd(truth, result):
    """Each wrong pixel costs the weights of the truth's pixels within two
    of it that differ from the result's value there, which are those equal
    to the truth's own value there; the window stops at the page's edge.
    Summed, and divided by the number of nonuniform blocks (NaN where the
    truth has none)."""
    blocks = nonuniform_blocks(truth)
    rows, columns = numpy.nonzero(truth != result)
    if blocks == 0:
        return math.nan if len(rows) else 0.0
    # -1 outside the page matches neither value.
    padded = numpy.pad(truth.astype(numpy.int8), 2, constant_values=-1)
    wanted = truth[rows, columns].astype(numpy.int8)
    total = 0.0
    for dy in range(5):
        for dx in range(5):
            if WEIGHTS[dy, dx]:
                matches = numpy.count_nonzero(padded[rows + dy, columns + dx] == wanted)
                total += WEIGHTS[dy, dx] * matches
    return total / blocks


def stroke_width(ink):
    """Mean stroke width: ink area over the length of its skeleton in pixels
    (NaN where there is no ink)."""
    length = numpy.count_nonzero(skeletonize(ink))
    return numpy.count_nonzero(ink) / length if length else math.nan


def score(truth, result):
    """The measures of a result against its truth, both boolean arrays of one
    shape, True for ink: a dict keyed by MEASURES."""
    if truth.shape != result.shape:
        raise ValueError("truth %s and result %s differ in size" % (truth.shape, result.shape))
    found = numpy.count_nonzero(truth & result)
    claimed = numpy.count_nonzero(result)
    present = numpy.count_nonzero(truth)
    wrong = numpy.count_nonzero(truth != result)
    precision = found / claimed if claimed else 0.0
    recall = found / present if present else 0.0
    f_measure = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return {
        "f_measure": 100 * f_measure,
        "precision": 100 * precision,
        "recall": 100 * recall,
        "psnr": 10 * math.log10(truth.size / wrong) if wrong else math.inf,
        "drd": drd(truth, result),
        "stroke_ratio": stroke_width(result) / stroke_width(truth),
    }


def score_files(truth_path, result_path):
    return score(load_ink(truth_path), load_ink(result_path))


def main(argv):
    if len(argv) != 4 or argv[1] != "score":
        sys.exit("usage: quality_score.py score GT RESULT")
    values = score_files(argv[2], argv[3])
    print(" ".join("%s=%.4f" % (name, values[name]) for name in MEASURES))


if __name__ == "__main__":
    main(sys.argv)
