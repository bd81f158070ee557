#include "save_output.h"

#include "library_messages.h"
#include "resolution.h"

#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

// A descriptor of the writer's own on the output's file, which it may close
// when done, leaving the driver's; -1 where there is no output (-1).
int own_descriptor_for(int descriptor) {
    return descriptor < 0 ? -1 : dup(descriptor);
}

// The file FreeImage writes, and the system's reason for the first write
// that failed.
struct output_file {
    FILE* file;
    int error;
};

unsigned DLL_CALLCONV read_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    return static_cast<unsigned>(std::fread(buffer, size, count, static_cast<output_file*>(handle)->file));
}

unsigned DLL_CALLCONV write_file(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto& output = *static_cast<output_file*>(handle);
    const size_t written = std::fwrite(buffer, size, count, output.file);
    if (written < count && output.error == 0) {
        output.error = errno;
    }
    return static_cast<unsigned>(written);
}

int DLL_CALLCONV seek_file(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<output_file*>(handle)->file, offset, origin);
}

long DLL_CALLCONV tell_file(fi_handle handle) {
    return std::ftell(static_cast<output_file*>(handle)->file);
}

bool has_metadata(const page_metadata& metadata) {
    return metadata.orientation != 0 || !metadata.texts.empty() || !metadata.xmp.empty() ||
           !metadata.iptc.empty();
}

// Sets the page's metadata on the TIFF directory being written.
bool set_tiff_metadata(TIFF* tiff, const page_metadata& metadata) {
    bool set = metadata.orientation == 0 || TIFFSetField(tiff, TIFFTAG_ORIENTATION, metadata.orientation);
    for (const auto& [tag, text] : metadata.texts) {
        set = set && TIFFSetField(tiff, tag, text.c_str());
    }
    if (!metadata.xmp.empty()) {
        set = set && TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata.xmp.size()),
                                  metadata.xmp.data());
    }
    if (!metadata.iptc.empty()) {
        set = set && TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(metadata.iptc.size()),
                                  metadata.iptc.data());
    }
    return set;
}

// Adds the metadata to the single-page TIFF that FreeImage has written
// (its writer leaves out the orientation): the directory is written anew
// at the end of the file, as tiffset does.
bool add_metadata_to_tiff(int descriptor, const page_metadata& metadata) {
    const int own_descriptor = own_descriptor_for(descriptor);
    if (own_descriptor < 0 || lseek(own_descriptor, 0, SEEK_SET) != 0) {
        if (own_descriptor >= 0) {
            close(own_descriptor);
        }
        return false;
    }
    TIFF* tiff = TIFFFdOpen(own_descriptor, "output", "r+");
    if (!tiff) {
        close(own_descriptor);
        return false;
    }
    const bool written = set_tiff_metadata(tiff, metadata) && TIFFRewriteDirectory(tiff) == 1;
    TIFFClose(tiff);
    return written;
}

}  // namespace

bool save_output(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, int descriptor, int flags,
                 const page_metadata& metadata) {
    errno = 0;
    const int own_descriptor = own_descriptor_for(descriptor);
    if (own_descriptor < 0) {
        return false;
    }
    FILE* file = fdopen(own_descriptor, "w+b");
    if (!file) {
        close(own_descriptor);
        return false;
    }
    output_file output = {file, 0};
    // FreeImage's TIFF writer, for one, reports running out of memory for
    // every scan line and still returns success, with an empty strip.
    const unsigned long long errors_before = library_errors_reported();
    // FreeImage writes the bits of a 1-bit bitmap into a PBM as they are,
    // whatever its palette says, and in PBM a set bit is black.
    const bool inverted = format == FIF_PBM || format == FIF_PBMRAW;
    if (inverted) {
        FreeImage_Invert(bitmap);
    }
    if (format != FIF_TIFF && !metadata.xmp.empty()) {
        FreeImage_SetMetadataKeyValue(FIMD_XMP, bitmap, "XMLPacket", metadata.xmp.c_str());
    }
    FreeImageIO io = {read_file, write_file, seek_file, tell_file};
    bool written = FreeImage_SaveToHandle(format, bitmap, &io, &output, flags) != FALSE;
    if (inverted) {
        FreeImage_Invert(bitmap);
    }
    const auto system_call = [&output](bool done) {
        if (!done && output.error == 0) {
            output.error = errno;
        }
        return done;
    };
    written = system_call(std::fflush(file) == 0) && !std::ferror(file) && written;
    if (written && format == FIF_TIFF && has_metadata(metadata)) {
        written = add_metadata_to_tiff(own_descriptor, metadata);
    }
    written =
        system_call(fsync(own_descriptor) == 0) && library_errors_reported() == errors_before && written;
    written = system_call(std::fclose(file) == 0) && written;
    errno = written ? 0 : output.error;
    return written;
}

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
    return new (std::nothrow) tiff_pages{tiff, library_errors_reported() != errors_before};
}

bool add_tiff_page(tiff_pages* pages, FIBITMAP* bitmap, int page, int page_count,
                   const page_metadata& metadata) {
    TIFF* tiff = pages->tiff;
    const unsigned long long errors_before = library_errors_reported();
    const uint32_t width = FreeImage_GetWidth(bitmap);
    const uint32_t height = FreeImage_GetHeight(bitmap);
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
    bool written = !pages->failed && TIFFFlush(tiff) == 1 && fsync(TIFFFileno(tiff)) == 0;
    TIFFClose(tiff);
    written = written && library_errors_reported() == errors_before;
    delete pages;
    return written;
}
