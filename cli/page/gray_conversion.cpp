/*
 * Reduces a decoded image to 8-bit gray in stages, and names the kind of an image for messages.
 * to_gray first brings other pixel types to a standard bitmap, then lays transparency on white,
 * then converts to gray; each stage's handle frees its bitmap on return, and image stays the
 * caller's.
 */
#include "page/gray_conversion.h"

#include "common/messages.h"
#include "input/header_cost.h"

using entrosplit::bitmap_handle;

namespace {

// Whether every pixel of a 4-channel image has its three colours equal.
// FreeImage decodes gray with alpha (PNG, TIFF) into colour with alpha,
// and the user knows the file as gray.
template <typename Pixel, typename Channel>
bool all_gray(FIBITMAP* image, Channel Pixel::*red, Channel Pixel::*green, Channel Pixel::*blue) {
    for (unsigned y = 0; y < FreeImage_GetHeight(image); ++y) {
        const auto* row = reinterpret_cast<const Pixel*>(FreeImage_GetScanLine(image, static_cast<int>(y)));
        for (unsigned x = 0; x < FreeImage_GetWidth(image); ++x) {
            if (row[x].*red != row[x].*green || row[x].*green != row[x].*blue) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

const char* colour_kind(FIBITMAP* image) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
    const unsigned bits_per_pixel = FreeImage_GetBPP(image);
    // An image loaded as a header only has no scan lines to compare, so its type and depth alone
    // decide.
    if (FreeImage_HasPixels(image)) {
        if (type == FIT_BITMAP && bits_per_pixel == 32 &&
            all_gray(image, &RGBQUAD::rgbRed, &RGBQUAD::rgbGreen, &RGBQUAD::rgbBlue)) {
            return kind_8_bit_gray_alpha;
        }
        if (type == FIT_RGBA16 && all_gray(image, &FIRGBA16::red, &FIRGBA16::green, &FIRGBA16::blue)) {
            return kind_16_bit_gray_alpha;
        }
    }
    return colour_kind(type, bits_per_pixel);
}

bitmap_handle to_gray(FIBITMAP* image, bool& out_of_memory) {
    out_of_memory = false;
    bitmap_handle standard;
    switch (FreeImage_GetImageType(image)) {
        case FIT_BITMAP:
            break;
        case FIT_UINT16:
            // The result is already 8-bit gray without alpha, so the later stages are skipped.
            standard.reset(FreeImage_ConvertTo8Bits(image));
            out_of_memory = !standard;
            return standard;
        case FIT_RGB16:
            standard.reset(FreeImage_ConvertTo24Bits(image));
            break;
        case FIT_RGBA16:
            standard.reset(FreeImage_ConvertTo32Bits(image));
            break;
        case FIT_RGBAF: {
            // A failed conversion must not reach the tone mapper; the empty handle is reported as
            // out of memory below.
            const bitmap_handle colour(FreeImage_ConvertToRGBF(image));
            standard.reset(colour ? FreeImage_ToneMapping(colour.get(), FITMO_DRAGO03) : nullptr);
            break;
        }
        case FIT_RGBF:
            standard.reset(FreeImage_ToneMapping(image, FITMO_DRAGO03));
            break;
        case FIT_UNKNOWN:
            // Null with out_of_memory still false tells the caller that the type cannot be
            // converted.
            return nullptr;
        default:
            // TRUE stretches the image's own range: with samples from 100 to 300, 100 becomes 0
            // and 300 becomes 255.
            standard.reset(FreeImage_ConvertToStandardType(image, TRUE));
            break;
    }
    FIBITMAP* bitmap = FreeImage_GetImageType(image) == FIT_BITMAP ? image : standard.get();
    if (!bitmap) {
        out_of_memory = true;
        return nullptr;
    }
    bitmap_handle composited;
    // 32-bit bitmaps are composited even when FreeImage calls them opaque, so no alpha channel
    // reaches the gray conversion. A black pixel with alpha 128 comes out at about 127.
    if (FreeImage_IsTransparent(bitmap) || FreeImage_GetBPP(bitmap) == 32) {
        RGBQUAD white = {255, 255, 255, 0};
        composited.reset(FreeImage_Composite(bitmap, FALSE, &white, nullptr));
        if (!composited) {
            out_of_memory = true;
            return nullptr;
        }
        bitmap = composited.get();
    }
    bitmap_handle gray(FreeImage_ConvertToGreyscale(bitmap));
    out_of_memory = !gray;
    return gray;
}
