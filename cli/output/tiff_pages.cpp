/*
 * Builds a multi-page Group 4 TIFF through libtiff, either straight from bitmaps or from strips
 * compressed beforehand in a TIFF held in memory. Calls run from start_tiff_pages, through one add
 * call per page in file order, to finish_tiff_pages, after which the handle is gone. Both ways of
 * adding set their tags with set_page_tags, so a strip from encode_tiff_page fits the directory it
 * later lands in. Success takes good return values and an unchanged count of library errors.
 */
#include "output/tiff_pages.h"

#include "common/library_messages.h"
#include "common/resolution.h"
#include "output/tiff_tags.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

// Only what the library reports while writing fails the output: the pages
// are read between the writes, and a damaged page's errors are its own.
struct tiff_pages {
    TIFF* tiff;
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
        close(own_descriptor);
        return nullptr;
    }
    // An error reported during an open that still gave a handle marks the file failed, so
    // finish_tiff_pages returns false however well the pages go.
    return new (std::nothrow) tiff_pages{tiff, library_errors_reported() != errors_before};
}

namespace {

// The tags of page `page` of page_count, width x height pixels at whole
// dots per inch, set on the directory being written.
bool set_page_tags(TIFF* tiff, const encoded_tiff_page& shape, int page, int page_count,
                   const page_metadata& metadata) {
    // The chain stops at the first tag libtiff refuses. Rows per strip equal to the height puts
    // the page in one strip, which encode_tiff_page relies on when it reads back strip 0 alone.
    // MINISBLACK makes a 0 bit black, as in the bitmap.
    return TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
           TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, shape.width) &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, shape.height) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, shape.height) &&
           TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
           TIFFSetField(tiff, TIFFTAG_XRESOLUTION, shape.x_resolution) &&
           TIFFSetField(tiff, TIFFTAG_YRESOLUTION, shape.y_resolution) &&
           TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page),
                        static_cast<uint16_t>(page_count)) &&
           set_tiff_metadata(tiff, metadata);
}

encoded_tiff_page shape_of(FIBITMAP* bitmap) {
    encoded_tiff_page shape;
    shape.width = FreeImage_GetWidth(bitmap);
    shape.height = FreeImage_GetHeight(bitmap);
    shape.x_resolution = whole_dots_per_inch(FreeImage_GetDotsPerMeterX(bitmap));
    shape.y_resolution = whole_dots_per_inch(FreeImage_GetDotsPerMeterY(bitmap));
    return shape;
}

// The pixels as one Group 4 strip: written as a page would be, into a TIFF
// in memory, whose one strip is then read back as it is.
struct memory_tiff {
    std::vector<uint8_t> bytes;
    toff_t position = 0;
};

tsize_t read_memory(thandle_t handle, tdata_t data, tsize_t size) {
    auto& file = *static_cast<memory_tiff*>(handle);
    // A position past the end leaves 0 instead of wrapping round in unsigned arithmetic. With 100
    // bytes, position 90 and size 32, left is 10 and libtiff gets a short count of 10.
    const toff_t left = file.position < file.bytes.size() ? file.bytes.size() - file.position : 0;
    const auto length = static_cast<size_t>(std::min<toff_t>(left, static_cast<toff_t>(size)));
    if (length > 0) {
        std::memcpy(data, file.bytes.data() + file.position, length);
        file.position += length;
    }
    return static_cast<tsize_t>(length);
}

tsize_t write_memory(thandle_t handle, tdata_t data, tsize_t size) {
    auto& file = *static_cast<memory_tiff*>(handle);
    const auto length = static_cast<size_t>(size);
    if (length == 0) {
        return 0;
    }
    // Grows only when the write passes the end, so going back to patch earlier bytes keeps the
    // later ones. With 8 bytes held, position 10 and length 4, the size becomes 14 and bytes 8 and
    // 9 are zero.
    if (file.position + length > file.bytes.size()) {
        file.bytes.resize(file.position + length);
    }
    std::memcpy(file.bytes.data() + file.position, data, length);
    file.position += length;
    return size;
}

toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<memory_tiff*>(handle);
    const toff_t from = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.bytes.size() : 0;
    file.position = from + offset;
    return file.position;
}

// Nothing to release: the bytes belong to the caller and must outlive TIFFClose, since
// encode_tiff_page opens them again to read.
int close_memory(thandle_t) {
    return 0;
}

toff_t size_of_memory(thandle_t handle) {
    return static_cast<memory_tiff*>(handle)->bytes.size();
}

TIFF* open_memory(memory_tiff& file, const char* mode) {
    // Without this the second open, for reading, would start where the writing left off.
    file.position = 0;
    return TIFFClientOpen("output", mode, &file, read_memory, write_memory, seek_memory, close_memory,
                          size_of_memory, nullptr, nullptr);
}

bool write_pixels(TIFF* tiff, FIBITMAP* bitmap, uint32_t height) {
    // TIFF's first row is the top of the picture, FreeImage's last scan line.
    for (uint32_t row = 0; row < height; ++row) {
        if (TIFFWriteScanline(tiff, FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - row)), row,
                              0) != 1) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool add_tiff_page(tiff_pages* pages, FIBITMAP* bitmap, int page, int page_count,
                   const page_metadata& metadata) {
    TIFF* tiff = pages->tiff;
    const unsigned long long errors_before = library_errors_reported();
    const encoded_tiff_page shape = shape_of(bitmap);
    bool written =
        set_page_tags(tiff, shape, page, page_count, metadata) && write_pixels(tiff, bitmap, shape.height);
    written = written && TIFFWriteDirectory(tiff) == 1 && library_errors_reported() == errors_before;
    // Once set, it stays set: one bad page fails the whole file, whatever later pages do.
    pages->failed = pages->failed || !written;
    return written;
}

bool encode_tiff_page(FIBITMAP* bitmap, encoded_tiff_page& encoded) {
    const unsigned long long errors_before = library_errors_reported();
    encoded = shape_of(bitmap);
    memory_tiff file;
    TIFF* tiff = open_memory(file, "w");
    if (!tiff) {
        return false;
    }
    // The page number and metadata given here never reach encoded; add_encoded_tiff_page sets the
    // real ones. The directory has to be written for the second open to find the strip.
    bool written = set_page_tags(tiff, encoded, 0, 1, {}) && write_pixels(tiff, bitmap, encoded.height) &&
                   TIFFWriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    tiff = written ? open_memory(file, "r") : nullptr;
    if (!tiff) {
        return false;
    }
    const tmsize_t length = TIFFRawStripSize(tiff, 0);
    // A length of 0 or less leaves the strip empty, and the call fails without reading.
    encoded.strip.resize(length > 0 ? static_cast<size_t>(length) : 0);
    written = length > 0 && TIFFReadRawStrip(tiff, 0, encoded.strip.data(), length) == length;
    TIFFClose(tiff);
    return written && library_errors_reported() == errors_before;
}

bool add_encoded_tiff_page(tiff_pages* pages, const encoded_tiff_page& encoded, int page, int page_count,
                           const page_metadata& metadata) {
    TIFF* tiff = pages->tiff;
    const unsigned long long errors_before = library_errors_reported();
    // The raw write bypasses the encoder, so the tags must describe the strip as it was encoded;
    // they come from the sizes and resolution stored beside it.
    bool written = set_page_tags(tiff, encoded, page, page_count, metadata) &&
                   TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(encoded.strip.data()),
                                     static_cast<tmsize_t>(encoded.strip.size())) ==
                       static_cast<tmsize_t>(encoded.strip.size());
    written = written && TIFFWriteDirectory(tiff) == 1 && library_errors_reported() == errors_before;
    pages->failed = pages->failed || !written;
    return written;
}

bool finish_tiff_pages(tiff_pages* pages) {
    TIFF* tiff = pages->tiff;
    const unsigned long long errors_before = library_errors_reported();
    // The sync comes before TIFFClose, which closes the descriptor it needs. Errors reported
    // during the close still count, as the total is compared after it.
    bool written = !pages->failed && TIFFFlush(tiff) == 1 && fsync(TIFFFileno(tiff)) == 0;
    TIFFClose(tiff);
    written = written && library_errors_reported() == errors_before;
    delete pages;
    return written;
}
