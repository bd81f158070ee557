#include "output/save_output.h"

#include "output/tiff_tags.h"

#include "common/library_messages.h"
#include "common/messages.h"

#include <entrosplit/freeimage.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

using entrosplit::bitmap_handle;

namespace {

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

// FreeImage's PNM writer chooses PBM, PGM or PPM by the bitmap's depth,
// whatever format it is asked for, and its PSD writer overruns its buffer
// on a 1-bit bitmap and gives an 8-bit one a palette of the wrong length:
// these formats get the page as samples of 0 and 255.
bool needs_samples(FREE_IMAGE_FORMAT format) {
    return format == FIF_PGM || format == FIF_PGMRAW || format == FIF_PPM || format == FIF_PPMRAW ||
           format == FIF_PSD;
}

bitmap_handle samples_of(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap) {
    const bool gray = format == FIF_PGM || format == FIF_PGMRAW;
    return bitmap_handle(gray ? FreeImage_ConvertToGreyscale(bitmap) : FreeImage_ConvertTo24Bits(bitmap));
}

}  // namespace

const char* unwritable_format_reason(FREE_IMAGE_FORMAT format) {
    // Its writer fails on every bitmap, of any depth or size.
    return format == FIF_JXR ? jpeg_xr_unwritable_reason : nullptr;
}

bool holds_page_size(FREE_IMAGE_FORMAT format, unsigned long long width, unsigned long long height) {
    return format != FIF_ICO || (width == height && width >= min_icon_side && width <= max_icon_side);
}

bool save_output(FREE_IMAGE_FORMAT format, FIBITMAP* page, int descriptor, int flags,
                 const page_metadata& metadata) {
    bitmap_handle samples;
    if (needs_samples(format)) {
        samples = samples_of(format, page);
        if (!samples) {
            errno = ENOMEM;
            return false;
        }
    }
    FIBITMAP* bitmap = samples ? samples.get() : page;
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

bool holds_resolution(FREE_IMAGE_FORMAT format) {
    return format == FIF_TIFF || format == FIF_PNG || format == FIF_BMP;
}
