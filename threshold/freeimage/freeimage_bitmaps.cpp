// The engine's FreeImage entry points: thin wrappers over the buffer ones.
#include <entrosplit/freeimage.h>

namespace entrosplit {

namespace {

// FreeImage keeps the bottom row first: the top row is its last scan line,
// and the rows run down the picture with the negated pitch.
uint8_t* top_row(FIBITMAP* bitmap) {
    const auto pitch = static_cast<ptrdiff_t>(FreeImage_GetPitch(bitmap));
    return FreeImage_GetBits(bitmap) + (static_cast<ptrdiff_t>(FreeImage_GetHeight(bitmap)) - 1) * pitch;
}

gray_pixels top_down(FIBITMAP* bitmap) {
    return {top_row(bitmap), -static_cast<ptrdiff_t>(FreeImage_GetPitch(bitmap)), FreeImage_GetWidth(bitmap),
            FreeImage_GetHeight(bitmap)};
}

// Entry 0 black, entry 1 white; the reserved bytes keep their value.
void write_palette(FIBITMAP* output) {
    RGBQUAD* palette = FreeImage_GetPalette(output);
    palette[0].rgbBlue = palette[0].rgbGreen = palette[0].rgbRed = 0;
    palette[1].rgbBlue = palette[1].rgbGreen = palette[1].rgbRed = 255;
}

FIBITMAP* refuse(status why, status* failure) {
    if (failure) {
        *failure = why;
    }
    return nullptr;
}

}  // namespace

bool is_supported_bitmap(FIBITMAP* bitmap) {
    return bitmap && FreeImage_GetImageType(bitmap) == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 8 &&
           FreeImage_GetWidth(bitmap) > 0 && FreeImage_GetHeight(bitmap) > 0;
}

namespace {

// A 1-bit bitmap of the input's size, palette entry 0 black and 1 white,
// thresholded by threshold(input, bits) and given the input's resolution.
template <typename Threshold>
FIBITMAP* bilevel_from(FIBITMAP* bitmap, status* failure, Threshold threshold) {
    const gray_pixels input = top_down(bitmap);
    bitmap_handle output(
        FreeImage_Allocate(static_cast<int>(input.width), static_cast<int>(input.height), 1, 0, 0, 0));
    if (!output) {
        return refuse(status::out_of_memory, failure);
    }
    write_palette(output.get());
    const bilevel_pixels bits = {top_row(output.get()),
                                 -static_cast<ptrdiff_t>(FreeImage_GetPitch(output.get()))};
    if (const status done = threshold(input, bits); done != status::ok) {
        return refuse(done, failure);
    }
    FreeImage_SetDotsPerMeterX(output.get(), FreeImage_GetDotsPerMeterX(bitmap));
    FreeImage_SetDotsPerMeterY(output.get(), FreeImage_GetDotsPerMeterY(bitmap));
    return output.release();
}

}  // namespace

FIBITMAP* threshold_entropy_2d(FIBITMAP* bitmap, int32_t n, int threads, threshold_pair* chosen,
                               status* failure, pair_search search) {
    if (!is_supported_bitmap(bitmap)) {
        return refuse(status::unsupported_bitmap, failure);
    }
    // Refused before the output is allocated, so that a wrong setting is
    // never mistaken for a lack of memory.
    if (const status settings = check_threshold_settings(n, threads); settings != status::ok) {
        return refuse(settings, failure);
    }
    return bilevel_from(bitmap, failure, [&](const gray_pixels& input, const bilevel_pixels& bits) {
        return threshold_entropy_2d(input, n, threads, bits, chosen, search);
    });
}

FIBITMAP* threshold_auto(FIBITMAP* bitmap, int32_t tile_size, bool keep_polarity, int threads,
                         auto_decision* decided, status* failure) {
    if (!is_supported_bitmap(bitmap)) {
        return refuse(status::unsupported_bitmap, failure);
    }
    if (tile_size < min_tile_size || tile_size > max_tile_size) {
        return refuse(status::tile_size_out_of_range, failure);
    }
    if (const status settings = check_threshold_settings(0, threads); settings != status::ok) {
        return refuse(settings, failure);
    }
    return bilevel_from(bitmap, failure, [&](const gray_pixels& input, const bilevel_pixels& bits) {
        return threshold_auto(input, tile_size, keep_polarity, threads, bits, decided);
    });
}

status normalize_background(FIBITMAP* bitmap, int32_t tile_size, int threads) {
    if (!is_supported_bitmap(bitmap)) {
        return status::unsupported_bitmap;
    }
    const gray_pixels page = top_down(bitmap);
    return normalize_background(page, tile_size, threads, top_row(bitmap), page.stride);
}

}  // namespace entrosplit
