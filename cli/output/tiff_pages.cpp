/*
 * Writes 1-bit bitmaps as the successive directories of one TIFF. start_tiff_pages opens it on a
 * duplicate of the caller's descriptor, each add_tiff_page call completes one directory, and
 * finish_tiff_pages flushes, closes and frees. Success depends on the return values and also on
 * library_errors_reported, whose count must not move during a call.
 */
#include "output/tiff_pages.h"

#include "common/library_messages.h"
#include "common/resolution.h"
#include "output/tiff_tags.h"

#include <tiffio.h>
#include <unistd.h>

#include <new>

// Only what the library reports while writing fails the output: the pages
// are read between the writes, and a damaged page's errors are its own.
struct tiff_pages {
    TIFF* tiff;
    // Never cleared once set, so a later good page cannot hide an earlier failure.
    bool failed;
};

tiff_pages* start_tiff_pages(int descriptor) {
    const int own_descriptor = own_descriptor_for(descriptor);
    if (own_descriptor < 0) {
        return nullptr;
    }
    const unsigned long long errors_before = library_errors_reported();
    TIFF* tiff = TIFFFdOpen(own_descriptor, "output", "w");
    if (!tiff) {
        // A failed open leaves the duplicate with us; after a successful one, TIFFClose closes it.
        close(own_descriptor);
        return nullptr;
    }
    // An error reported by an open that still succeeded does not give null: the pages start out as
    // failed.
    return new (std::nothrow) tiff_pages{tiff, library_errors_reported() != errors_before};
}

bool add_tiff_page(tiff_pages* pages, FIBITMAP* bitmap, int page, int page_count,
                   const page_metadata& metadata) {
    TIFF* tiff = pages->tiff;
    const unsigned long long errors_before = library_errors_reported();
    const uint32_t width = FreeImage_GetWidth(bitmap);
    const uint32_t height = FreeImage_GetHeight(bitmap);
    // The chain stops at the first refused tag, and then no row is written. The whole page is one
    // strip.
    bool written =
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height) &&
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, whole_dots_per_inch(FreeImage_GetDotsPerMeterX(bitmap))) &&
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, whole_dots_per_inch(FreeImage_GetDotsPerMeterY(bitmap))) &&
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page),
                     static_cast<uint16_t>(page_count)) &&
        set_tiff_metadata(tiff, metadata);
    // TIFF's first row is the top of the picture, FreeImage's last scan line.
    for (uint32_t row = 0; written && row < height; ++row) {
        written = TIFFWriteScanline(tiff, FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - row)),
                                    row, 0) == 1;
    }
    written = written && TIFFWriteDirectory(tiff) == 1 && library_errors_reported() == errors_before;
    pages->failed = pages->failed || !written;
    return written;
}

bool finish_tiff_pages(tiff_pages* pages) {
    TIFF* tiff = pages->tiff;
    const unsigned long long errors_before = library_errors_reported();
    // The flush comes first, because fsync covers only what libtiff has already handed to the
    // system.
    bool written = !pages->failed && TIFFFlush(tiff) == 1 && fsync(TIFFFileno(tiff)) == 0;
    TIFFClose(tiff);
    // TIFFClose returns nothing, so its errors show only in the count.
    written = written && library_errors_reported() == errors_before;
    delete pages;
    return written;
}
