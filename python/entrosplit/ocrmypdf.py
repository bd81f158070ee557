"""An OCRmyPDF plugin that binarises pages with entrosplit before OCR.

    ocrmypdf --plugin entrosplit.ocrmypdf in.pdf out.pdf

Options it adds:

--entrosplit-region-size N
    the window side, 0 to 65535 (default 3, which with the background
    evened out reads stained, shadowed and unevenly lit pages alike).
--entrosplit-normalize-background, --no-entrosplit-normalize-background
    even out shadows, stains and uneven light first, at the page image's
    resolution (default: on).
--entrosplit-final
    also make the visible page the binarised one, a 1-bit image. OCRmyPDF
    makes a whole-page image, and so asks for it, only with --force-ocr,
    --deskew, --clean-final or --remove-background; without one of them
    the option is refused.

Without --entrosplit-final the PDF's pages look as they did: only the
image that tesseract reads is binarised.
"""

import argparse
from pathlib import Path

import numpy
from ocrmypdf import hookimpl
from ocrmypdf.exceptions import BadArgsError
from PIL import Image

import entrosplit
from entrosplit._engine import check_region_size

# The setting that reads a whole book alike: every page evened out, then
# thresholded with windows of 3 x 3.
DEFAULT_REGION_SIZE = 3
DEFAULT_NORMALIZE_BACKGROUND = True

# The OCRmyPDF options that make it rasterise whole pages for the visible
# layer, the only case in which it calls filter_page_image.
WHOLE_PAGE_OPTIONS = ("force_ocr", "deskew", "clean_final", "remove_background")


def binarized(image, options):
    """image (any Pillow mode) as a 1-bit image of the same size, white
    where entrosplit says white with the plugin's options, with its
    resolution kept."""
    gray = image if image.mode == "L" else image.convert("L")
    # The resolution OCRmyPDF rendered the page at sets the size of the
    # background's features.
    dpi = image.info.get("dpi", (None,))[0] or None
    # OCRmyPDF runs pages in worker processes side by side: one thread each.
    white = (
        entrosplit.binarize(
            numpy.asarray(gray),
            options.entrosplit_region_size,
            threads=1,
            normalize_background=options.entrosplit_normalize_background,
            dpi=dpi,
        )
        != 0
    )
    result = Image.fromarray(white)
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
        default=DEFAULT_REGION_SIZE,
        help=f"the side of the window whose mean pairs with each pixel, 0 to 65535 (default {DEFAULT_REGION_SIZE})",
    )
    group.add_argument(
        "--entrosplit-normalize-background",
        action=argparse.BooleanOptionalAction,
        default=DEFAULT_NORMALIZE_BACKGROUND,
        help="even out shadows, stains and uneven light before binarising (default: on; "
        "--no-entrosplit-normalize-background turns it off)",
    )
    group.add_argument(
        "--entrosplit-final",
        action="store_true",
        help="also make the visible page the binarised one (with --force-ocr, --deskew, --clean-final "
        "or --remove-background)",
    )


@hookimpl
def check_options(options):
    n = options.entrosplit_region_size
    try:
        check_region_size(n)
    except ValueError:
        raise BadArgsError(
            f"--entrosplit-region-size must be from {entrosplit.min_region_size} to "
            f"{entrosplit.max_region_size}, not {n}"
        ) from None
    if options.entrosplit_final and not any(getattr(options, name, False) for name in WHOLE_PAGE_OPTIONS):
        raise BadArgsError(
            "--entrosplit-final needs --force-ocr, --deskew, --clean-final or --remove-background: "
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
