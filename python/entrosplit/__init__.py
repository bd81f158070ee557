"""Black and white from 8-bit gray images: settings found on each page, or
two-dimensional entropy thresholding at a region size.

The engine of the entrosplit command line over numpy arrays:

    import numpy, PIL.Image, entrosplit
    page = numpy.asarray(PIL.Image.open("scan.png").convert("L"))
    bw = entrosplit.binarize(page, dpi=300)     # uint8, 0 black, 255 white
    bw, decision = entrosplit.binarize(page, dpi=300, return_decision=True)
    PIL.Image.fromarray(bw > 0).save("scan-bw.tif", compression="group4", dpi=(300, 300))

    # At a region size of one's own choosing, and the pair it chose.
    bw, (gray_threshold, mean_threshold) = entrosplit.binarize(page, 15, return_thresholds=True)

    # A whole book alike at a region size: the light evened out first.
    bw = entrosplit.binarize(page, 3, normalize_background=True, dpi=300)

    # Page after page of one shape into one array.
    entrosplit.binarize(page, out=bw)

binarize(image, dpi=D) equals, pixel for pixel, the filtered.tif that
`entrosplit --auto --dpi D FILE` writes when image is
numpy.asarray(PIL.Image.open(FILE)) of an 8-bit gray FILE (dpi defaults to
300, as for a file that states no resolution); binarize(image,
region_size) what `entrosplit FILE region_size` writes, and with
normalize_background=True and dpi=D, what `entrosplit
--normalize-background --dpi D FILE region_size` writes.

image is a 2-D uint8 array (or anything numpy.asarray makes one of), read
in place and never changed; every argument after region_size is keyword
only. threads is 1 to 256 (default: one per processor this process may
run on) and does not change the result. A wrong type raises TypeError, a
value out of range ValueError, a lack of memory MemoryError; no message
quotes more than the start of a value. The engine runs without the GIL,
so threads of one process can threshold pages side by side.

entrosplit.ocrmypdf is a plugin for OCRmyPDF (ocrmypdf --plugin
entrosplit.ocrmypdf).
"""

import math
import numbers

from . import _engine
from ._engine import __version__, max_region_size, max_threads, max_tile_size, min_region_size, min_tile_size

__all__ = [
    "binarize",
    "thresholds",
    "normalize_background",
    "min_region_size",
    "max_region_size",
    "min_tile_size",
    "max_tile_size",
    "max_threads",
    "__version__",
]

# The resolution taken for an array when none is given: that of most page
# scans.
DEFAULT_DPI = 300


def _tile_size(tile_size, dpi):
    """The tile size given, or that of a sixth of an inch at dpi (or at
    DEFAULT_DPI), as the command line takes it: the engine's
    tile_size_for_dpi."""
    if tile_size is not None:
        if dpi is not None:
            raise ValueError("give tile_size or dpi, not both")
        return tile_size
    if dpi is None:
        dpi = DEFAULT_DPI
    if isinstance(dpi, bool) or not isinstance(dpi, numbers.Real):
        raise TypeError(f"dpi must be a number, not {type(dpi).__name__} {_quoted(dpi)}")
    if not 0 < dpi < math.inf:
        raise ValueError(f"dpi must be a number above 0, not {_quoted(dpi)}")
    return _engine.tile_size_for_dpi(float(dpi))


def _quoted(value):
    """repr(value), cut short: an array passed by mistake never fills the screen."""
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."


def binarize(
    image,
    region_size=None,
    *,
    threads=None,
    normalize_background=False,
    dpi=None,
    keep_polarity=False,
    return_thresholds=False,
    return_decision=False,
    out=None,
):
    """Thresholds an 8-bit gray image: with the settings found on the page
    itself, or by two-dimensional entropy thresholding at a region size.

    image: a 2-D numpy array of uint8, rows top first as numpy and Pillow
        store them, or anything numpy.asarray makes one of (a Pillow image
        in mode "L"). Views with any row stride, negative too, are read in
        place; only an array whose pixels within a row are not adjacent is
        copied first. It is never changed.
    region_size: None (the default) finds the settings on the page, as the
        command line's --auto: stroke edges that stand out of the paper's
        noise decide each pixel by a level between the ink and the paper
        around them, the entropy pair of the evened-out page fills wide
        strokes, a blank page comes out white and light print on a dark
        ground dark on white. Or the side of the window whose mean gray
        level pairs with each pixel, an integer from 0 to 65535 (15 suits
        most page scans; 0 makes every pixel white).
    threads: how many threads the engine runs on, 1 to 256; None (the
        default) means one per processor this process may run on. The
        result does not depend on it.
    normalize_background: with a region size, even out shadows, stains,
        vignetting and uneven light first, as normalize_background does, on
        a copy. Without one the page is evened out already, where it
        helps: True raises ValueError rather than promise a second pass.
    dpi: the image's resolution (default 300), which sets the size of the
        features the evening out follows, tiles of a sixth of an inch; used
        without a region size, and with one only with normalize_background.
    keep_polarity: without a region size, keep light print on a dark
        ground light, as it was, rather than write it dark on white.
    return_thresholds: with a region size, also return the pair of
        thresholds chosen, from the same pass of the engine.
    return_decision: without a region size, also return what was found
        on the page, a dict: blank (nothing stands out of the paper; the
        result is white), inverted (light print on a dark ground),
        gray_threshold and mean_threshold (the entropy pair that filled
        wide strokes; 0 and 0 on a blank page), contrast_threshold and
        noise_range (what an edge pixel's contrast and range were measured
        against), edge_pixels (how many were found) and neighbourhood
        (the side of the square of pixels their contrast was taken over,
        3, more on a page of wider strokes).
    out: None (the default) for a new array, or a writeable C-contiguous
        uint8 numpy array of the image's shape, sharing no memory with
        image, that receives the result (numpy.empty_like(image) makes
        one; reusing it for page after page saves a new array's memory
        each time).

    Returns a new uint8 array of the image's shape (out itself when given),
    0 for black and 255 for white, equal pixel for pixel to the filtered.tif
    that the command line writes for the same picture: `entrosplit --auto
    --dpi D FILE` (--keep-polarity when asked), or `entrosplit FILE
    region_size` (with --normalize-background --dpi D when asked). With
    return_decision, (array, decision); with return_thresholds, (array,
    (gray_threshold, mean_threshold)).

    Raises TypeError when image is not a 2-D uint8 array, region_size or
    threads is not an integer (a bool is not one) or out is not a uint8
    array, ValueError when region_size, threads or dpi is out of range, a
    keyword is given to the mode it does not apply to, the image has no
    pixel or out has another shape, is not C-contiguous, is read-only or
    shares memory with image, MemoryError when memory runs out. The GIL is
    released while the engine runs.
    """
    if region_size is None:
        if normalize_background:
            raise ValueError(
                "normalize_background is for a region size: without one binarize evens out the page itself "
                "(binarize(image, 3, normalize_background=True) evens it out, then thresholds at 3)"
            )
        if return_thresholds:
            raise ValueError("return_thresholds is for a region size: without one, return_decision=True gives "
                             "what was found, the pair among it")
        result, decision = _engine.binarize_auto(image, threads, _tile_size(None, dpi), bool(keep_polarity), out)
        return (result, decision) if return_decision else result
    if keep_polarity:
        raise ValueError("keep_polarity is for binarize without a region size, which reads light print on a dark "
                         "ground; a region size thresholds the page as it is")
    if return_decision:
        raise ValueError("return_decision is for binarize without a region size; with one, "
                         "return_thresholds=True gives the pair chosen")
    tile_size = _tile_size(None, dpi) if normalize_background else None
    return _engine.binarize(image, region_size, threads, tile_size, bool(return_thresholds), out)


def thresholds(image, region_size=15, *, threads=None, normalize_background=False, dpi=None):
    """The pair of thresholds the engine chooses for image: (gray_threshold,
    mean_threshold). A pixel is black when its gray level is at or below
    gray_threshold and the mean gray level of its window at or below
    mean_threshold. Arguments, errors and the GIL as for binarize, whose
    return_thresholds gives the image and the pair from one pass."""
    tile_size = _tile_size(None, dpi) if normalize_background else None
    return _engine.thresholds(image, region_size, threads, tile_size)


def normalize_background(image, tile_size=None, *, dpi=None, threads=None):
    """Evens out the light of a page: shadows, a book's gutter, vignetting,
    stains and their rims, whatever is darker than the paper but wider than
    a stroke, as the command line's --normalize-background does before it
    thresholds.

    image: as for binarize; it is never changed.
    tile_size: the scale of the background's estimate in pixels, 8 to
        16384; a sixth of an inch suits text (50 at 300 dpi).
    dpi: instead of tile_size, the image's resolution (tile_size = dpi / 6,
        rounded); with neither, 300 dpi.
    threads: as for binarize; the result does not depend on it.

    Returns a new uint8 array of the image's shape: the paper at the level
    of the page's brightest paper, the ink in proportion.

    Raises TypeError and ValueError for arguments of the wrong type or out
    of range, MemoryError when memory runs out. The GIL is released while
    the engine runs.
    """
    return _engine.normalize_background(image, _tile_size(tile_size, dpi), threads)
