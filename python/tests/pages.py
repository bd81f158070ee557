"""Test pictures made in code: noise and degraded pages of known text."""
import numpy
from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

TEXT = (
    "The harbour committee met on Tuesday",
    "to approve the survey of the sea wall",
    "and the repair of the northern quay.",
    "Mooring fees rise by four per cent.",
)


def noise(height, width, seed):
    """A uint8 array of uniform noise over a ramp, so every gray level occurs."""
    generator = numpy.random.default_rng(seed)
    ramp = numpy.linspace(0, 160, width)[None, :] + numpy.linspace(0, 60, height)[:, None]
    return (ramp + generator.integers(0, 40, (height, width))).clip(0, 255).astype(numpy.uint8)


def text_ink(lines, dpi, gutter=False):
    """The share of ink, 0 ... 1, of each pixel of lines set in 11 pt type at
    dpi with a margin of two lines around them (and as much again on the
    right for a gutter), as a 2-D float array, top row first."""
    size = round(11 * dpi / 72)
    font = ImageFont.truetype(FONT, size)
    margin = size * 2
    text_width = max(round(font.getlength(line)) for line in lines)
    width = margin * 2 + text_width + (margin * 2 if gutter else 0)
    height = margin * 2 + round(len(lines) * size * 1.5)
    ink = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(ink)
    for k, line in enumerate(lines):
        draw.text((margin, margin + round(k * size * 1.5)), line, font=font, fill=255)
    return numpy.asarray(ink, dtype=numpy.float64) / 255


def degraded_page(lines=TEXT, dpi=150, seed=1):
    """A gray Pillow image of lines in 11 pt type at dpi, under light that
    falls off to a third across the page and a gray stain over the text."""
    ink_share = text_ink(lines, dpi)
    height, width = ink_share.shape
    y, x = numpy.mgrid[0:height, 0:width]
    light = 1 - 0.65 * numpy.hypot(x / width, y / height) / numpy.sqrt(2)
    stain = 0.55 * numpy.exp(-(((x - width * 0.6) / (width * 0.15)) ** 2 + ((y - height / 2) / (height * 0.3)) ** 2))
    paper = 235 * light * (1 - stain)
    generator = numpy.random.default_rng(seed)
    pixels = paper * (1 - 0.8 * ink_share) + generator.normal(0, 3, (height, width))
    page = Image.fromarray(pixels.clip(0, 255).astype(numpy.uint8), "L")
    page.info["dpi"] = (dpi, dpi)
    return page


def book_page(kind, lines=TEXT, dpi=150, seed=1):
    """A gray Pillow image of lines in 11 pt type at dpi, degraded as a
    scanned book's pages are: "uneven-light" (falling to a third across the
    page), "stain" (a gray spill over the text, darker at its rim),
    "gutter" (light falling towards the spine, then the spine's hard-edged
    shadow) or "vignette" (gray ink, light falling to a fifth at the
    corners, where the paper is darker than the ink in the middle)."""
    ink_share = text_ink(lines, dpi, gutter=kind == "gutter")
    height, width = ink_share.shape
    y, x = numpy.mgrid[0:height, 0:width]
    light = numpy.ones((height, width))
    ink_level = 0.1
    if kind == "uneven-light":
        light = 1 - 0.65 * numpy.hypot(x / width, y / height) / numpy.sqrt(2)
    elif kind == "stain":
        # Soft-edged, its rim about a tenth of an inch wide.
        distance = numpy.hypot((x - width * 0.55) / (width * 0.25), (y - height / 2) / (height * 0.35))
        across = (distance - 1) * width * 0.25 / (dpi / 16)
        light = 1 - 0.3 / (1 + numpy.exp(4 * across)) - 0.25 * numpy.exp(-(across**2))
    elif kind == "gutter":
        # The spine's shadow fills the extra margin on the right.
        spine = width - 2 * round(11 * dpi / 72)
        light = numpy.where(x < spine, 1 - 0.75 * (x / spine) ** 2, 0.1)
    elif kind == "vignette":
        light = 1 - 0.8 * (numpy.hypot(x / width - 0.5, y / height - 0.5) / numpy.sqrt(0.5)) ** 2
        ink_level = 0.3
    generator = numpy.random.default_rng(seed)
    paper = 235 * light
    pixels = paper * (1 - (1 - ink_level) * ink_share) + generator.normal(0, 3, (height, width))
    page = Image.fromarray(pixels.clip(0, 255).astype(numpy.uint8), "L")
    page.info["dpi"] = (dpi, dpi)
    return page
