"""Two-dimensional entropy thresholding of 8-bit gray images.

The engine of the entrosplit command line over numpy arrays:

    import numpy, PIL.Image, entrosplit
    page = numpy.asarray(PIL.Image.open("scan.png").convert("L"))
    bw = entrosplit.binarize(page, 15)          # uint8, 0 black, 255 white
    gray_threshold, mean_threshold = entrosplit.thresholds(page, 15)
    PIL.Image.fromarray(bw > 0).save("scan-bw.tif", compression="group4")

binarize(image, region_size) equals, pixel for pixel, the filtered.tif
that `entrosplit FILE region_size` writes when image is
numpy.asarray(PIL.Image.open(FILE)) of an 8-bit gray FILE.

image is a 2-D uint8 array (or anything numpy.asarray makes one of), read
in place; region_size is 0 to 65535; threads, keyword only, is 1 to 256
(default: one per processor this process may run on) and does not change
the result. A wrong type raises TypeError, a value out of range
ValueError, a lack of memory MemoryError. The engine runs without the GIL,
so threads of one process can threshold pages side by side.

entrosplit.ocrmypdf is a plugin for OCRmyPDF (ocrmypdf --plugin
entrosplit.ocrmypdf).
"""

from ._engine import binarize, max_region_size, max_threads, min_region_size, thresholds

__all__ = ["binarize", "thresholds", "min_region_size", "max_region_size", "max_threads"]
