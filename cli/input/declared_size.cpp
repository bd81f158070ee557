/*
 * Finds an image's size by asking FreeImage for the header first and the format's own reader
 * second, both chosen through the format's traits.
 */
#include "input/declared_size.h"

#include "common/library_messages.h"
#include "input/formats/formats.h"

#include <entrosplit/freeimage.h>

namespace {

// The header as FreeImage reads it alone, without a word; false where it
// cannot.
bool library_header_size(input_source& source, FREE_IMAGE_FORMAT format, image_size& size) {
    if (!FreeImage_FIFSupportsNoPixels(format)) {
        return false;
    }
    rewind_input(source);
    // Mutes until the function returns, so a refused header stays unreported while another reader
    // may still succeed.
    const library_messages_muted muted;
    const entrosplit::bitmap_handle header_only(
        FreeImage_LoadFromHandle(format, &source.io, handle_of(source), FIF_LOAD_NOPIXELS));
    // Comes before the check, so that a failed load also leaves the source rewound for read_size.
    rewind_input(source);
    if (!header_only) {
        return false;
    }
    size.width = FreeImage_GetWidth(header_only.get());
    size.height = FreeImage_GetHeight(header_only.get());
    size.type = FreeImage_GetImageType(header_only.get());
    size.bits_per_pixel = FreeImage_GetBPP(header_only.get());
    return true;
}

}  // namespace

size_found declared_size(input_source& source, FREE_IMAGE_FORMAT format, image_size& size) {
    const format_traits& traits = traits_of(format);
    // Goes first, so that a directory that does not fit never reaches FreeImage; a null check
    // passes.
    if (traits.directory_fits && !traits.directory_fits(source)) {
        return size_found::damaged;
    }
    if (library_header_size(source, format, size) || (traits.read_size && traits.read_size(source, size))) {
        return size_found::found;
    }
    return size_found::unknown;
}

bool smaller_than_declared_image(input_source& source, FREE_IMAGE_FORMAT format) {
    const format_traits& traits = traits_of(format);
    // False also where the format has no such check.
    return traits.smaller_than_declared && traits.smaller_than_declared(source);
}
