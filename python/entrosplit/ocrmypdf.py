"""An OCRmyPDF plugin that binarises pages with entrosplit before OCR.

    ocrmypdf --plugin entrosplit.ocrmypdf in.pdf out.pdf

By default each page is read with the settings found on it, as
entrosplit.binarize(page) and the command line's --auto find them, at the
resolution OCRmyPDF rendered it at: a blank page stays white and light
print on a dark ground is read dark on white.

Options it adds:

--entrosplit-region-size N
    threshold every page at this region size instead, 0 to 65535 (3, with
    the background evened out, reads stained, shadowed and unevenly lit
    pages alike).
--entrosplit-normalize-background, --no-entrosplit-normalize-background
    with --entrosplit-region-size, even out shadows, stains and uneven
    light first, at the page image's resolution (default: on). Without a
    region size the pages are evened out already, and these are refused.
--entrosplit-final
    also make the visible page the binarised one, a 1-bit image. OCRmyPDF
    makes a whole-page image, and so asks for it, only with --force-ocr,
    --deskew or --clean-final; without one of them the option is refused,
    and with --remove-background too, which this OCRmyPDF cannot apply to
    gray or colour pages.

Without --entrosplit-final the PDF's pages look as they did: only the
image that tesseract reads is binarised.
"""

import argparse
from pathlib import Path

import numpy
import ocrmypdf
from ocrmypdf import hookimpl
from ocrmypdf.exceptions import BadArgsError
from PIL import Image

import entrosplit
from entrosplit._engine import check_region_size

# With a region size, every page is evened out first unless asked not to:
# at size 3 the setting that reads a whole book alike.
DEFAULT_NORMALIZE_BACKGROUND = True

# The OCRmyPDF options that make it rasterise whole pages for the visible
# layer, the only case in which it calls filter_page_image.
WHOLE_PAGE_OPTIONS = ("force_ocr", "deskew", "clean_final")


def binarized(image, options):
    """image (any Pillow mode) as a 1-bit image of the same size, white
    where entrosplit says white with the plugin's options, with its
    resolution kept."""
    gray = numpy.asarray(image if image.mode == "L" else image.convert("L"))
    # The resolution OCRmyPDF rendered the page at sets the size of the
    # background's features.
    dpi = image.info.get("dpi", (None,))[0] or None
    # OCRmyPDF runs pages in worker processes side by side: one thread each.
    if options.entrosplit_region_size is None:
        bw = entrosplit.binarize(gray, threads=1, dpi=dpi)
    else:
        normalize = options.entrosplit_normalize_background
        bw = entrosplit.binarize(
            gray,
            options.entrosplit_region_size,
            threads=1,
            normalize_background=DEFAULT_NORMALIZE_BACKGROUND if normalize is None else normalize,
            dpi=dpi,
        )
    result = Image.fromarray(bw != 0)
    if "dpi" in image.info:
        result.info["dpi"] = image.info["dpi"]
    return result


@hookimpl
def add_options(parser):
    group = parser.add_argument_group("entrosplit", "Binarisation by two-dimensional entropy thresholding")
    group.add_argument(
        "--entrosplit-region-size",
        metavar="N",
        type=int,
        default=None,
        help="threshold at this window side, 0 to 65535, instead of the settings found on each page "
        "(3 reads a whole book alike)",
    )
    # None when not given: on with a region size, refused without one.
    group.add_argument(
        "--entrosplit-normalize-background",
        action=argparse.BooleanOptionalAction,
        default=None,
        help="with --entrosplit-region-size, even out shadows, stains and uneven light before binarising "
        "(default: on; --no-entrosplit-normalize-background turns it off)",
    )
    group.add_argument(
        "--entrosplit-final",
        action="store_true",
        help="also make the visible page the binarised one (with --force-ocr, --deskew or --clean-final)",
    )


@hookimpl
def check_options(options):
    n = options.entrosplit_region_size
    if n is not None:
        try:
            check_region_size(n)
        except ValueError:
            raise BadArgsError(
                f"--entrosplit-region-size must be from {entrosplit.min_region_size} to "
                f"{entrosplit.max_region_size}, not {n}"
            ) from None
    elif options.entrosplit_normalize_background is not None:
        given = "" if options.entrosplit_normalize_background else "no-"
        raise BadArgsError(
            f"--{given}entrosplit-normalize-background needs --entrosplit-region-size N: without it each page "
            "is read with the settings found on it, its light evened out where that helps"
        )
    if options.entrosplit_final and getattr(options, "remove_background", False):
        raise BadArgsError(
            f"--entrosplit-final cannot go with --remove-background: OCRmyPDF {ocrmypdf.__version__} fails with it "
            "on the first gray or colour page; leave it out, with --force-ocr, --deskew or --clean-final in its place"
        )
    if options.entrosplit_final and not any(getattr(options, name, False) for name in WHOLE_PAGE_OPTIONS):
        raise BadArgsError(
            "--entrosplit-final needs --force-ocr, --deskew or --clean-final: "
            "without one OCRmyPDF keeps each page as it is and never shows it a page image to binarise"
        )


@hookimpl
def filter_ocr_image(page, image):
    return binarized(image, page.options)


@hookimpl
def filter_page_image(page, image_filename):
    if not page.options.entrosplit_final:
        return image_filename
    with Image.open(image_filename) as image:
        result = binarized(image, page.options)
    # A 1-bit PNG beside the page image, named after it: OCRmyPDF works on
    # the pages side by side in one folder, and a JPEG cannot hold one bit
    # a pixel.
    output = Path(image_filename).with_name(f"{Path(image_filename).stem}.entrosplit-final.png")
    result.save(output, **({"dpi": result.info["dpi"]} if "dpi" in result.info else {}))
    return output
