// The engine's FreeImage entry points: thin wrappers over the buffer ones.
#include "window_sums.h"

#include <entrosplit/threshold.h>

namespace entrosplit {

namespace {

// Borrows the bitmap's memory without copying it, so the view is good only while the bitmap stays
// loaded. Row 0 is the first stored scan line, the picture's bottom one.
gray_pixels pixels_of(FIBITMAP* bitmap) {
    return {FreeImage_GetBits(bitmap), static_cast<ptrdiff_t>(FreeImage_GetPitch(bitmap)),
            FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap)};
}

// Entry 0 black, entry 1 white; the reserved bytes keep their value.
void write_palette(FIBITMAP* output) {
    RGBQUAD* palette = FreeImage_GetPalette(output);
    palette[0].rgbBlue = palette[0].rgbGreen = palette[0].rgbRed = 0;
    palette[1].rgbBlue = palette[1].rgbGreen = palette[1].rgbRed = 255;
}

}  // namespace

bool is_supported_bitmap(FIBITMAP* bitmap) {
    // The null test must come first, since the later calls read the bitmap. FIT_BITMAP also covers
    // 1, 4, 24 and 32 bits, hence the depth test.
    return bitmap && FreeImage_GetImageType(bitmap) == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 8 &&
           FreeImage_GetWidth(bitmap) > 0 && FreeImage_GetHeight(bitmap) > 0;
}

bool compute_local_means(FIBITMAP* bitmap, int32_t n, double* mean_map) {
    if (!is_supported_bitmap(bitmap)) {
        return false;
    }
    const gray_pixels input = pixels_of(bitmap);
    return detail::compute_local_means(input, n, mean_map);
}

FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n) {
    return threshold_entropy_2d(bitmap, n, 1, nullptr);
}

FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n, int threads, threshold_pair* chosen) {
    if (!is_supported_bitmap(bitmap)) {
        return nullptr;
    }
    const gray_pixels input = pixels_of(bitmap);
    // The handle owns the new bitmap, so every early return below unloads it.
    bitmap_handle output(
        FreeImage_Allocate(static_cast<int>(input.width), static_cast<int>(input.height), 1, 0, 0, 0));
    if (!output) {
        return nullptr;
    }
    write_palette(output.get());
    // Same row order as the input, but its own pitch: scan lines are padded to 4 bytes, so a width
    // of 10 takes 12 bytes at 8 bits and 4 at 1 bit.
    const bilevel_pixels bits = {FreeImage_GetBits(output.get()),
                                 static_cast<ptrdiff_t>(FreeImage_GetPitch(output.get()))};
    const std::optional<threshold_pair> found = threshold_entropy_2d(input, n, threads, bits);
    // On failure *chosen is left untouched.
    if (!found) {
        return nullptr;
    }
    FreeImage_SetDotsPerMeterX(output.get(), FreeImage_GetDotsPerMeterX(bitmap));
    FreeImage_SetDotsPerMeterY(output.get(), FreeImage_GetDotsPerMeterY(bitmap));
    if (chosen) {
        *chosen = *found;
    }
    // Gives up ownership without unloading; from here the caller must free the bitmap.
    return output.release();
}

}  // namespace entrosplit
