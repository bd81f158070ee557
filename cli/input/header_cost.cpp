#include "input/header_cost.h"

#include "common/messages.h"
#include "common/saturating.h"

namespace {

// Per pixel: the decoded image's bytes, and what its conversion adds at
// its peak (the intermediate images that live at the same time).
struct pixel_cost {
    uint64_t decoded;
    uint64_t conversion;
};

pixel_cost cost_of(FREE_IMAGE_TYPE type, unsigned bits_per_pixel) {
    switch (type) {
        case FIT_UINT16:
        case FIT_INT16:
            return {2, 1};
        case FIT_UINT32:
        case FIT_INT32:
        case FIT_FLOAT:
            return {4, 1};
        case FIT_DOUBLE:
            return {8, 1};
        case FIT_COMPLEX:
            return {16, 1};
        case FIT_RGB16:
            return {6, 3 + 1};  // 24-bit, gray
        case FIT_RGBA16:
            return {8, 4 + 3 + 1};  // 32-bit, composited, gray
        case FIT_RGBF:
            return {12, 12 + 3 + 1};  // the tone mapping's working copy, 24-bit, gray
        case FIT_RGBAF:
            return {16, 12 + 12 + 3 + 1};  // RGBF first
        default:
            // Standard bitmaps: at most composited on white, then gray.
            return {(bits_per_pixel + 7) / 8, 3 + 1};
    }
}

// bytes a pixel times width x height pixels; an absurd size gives the largest.
uint64_t times(uint64_t bytes, uint64_t width, uint64_t height) {
    const uint64_t pixels = saturating_mul(width, height);
    return pixels == UINT64_MAX ? UINT64_MAX : saturating_mul(pixels, bytes);
}

}  // namespace

const char* colour_kind(FREE_IMAGE_TYPE type, unsigned bits_per_pixel) {
    switch (type) {
        case FIT_BITMAP:
            switch (bits_per_pixel) {
                case 1:
                    return kind_1_bit;
                case 4:
                    return kind_4_bit;
                case 16:
                    return kind_16_bit_colour;
                case 24:
                    return kind_24_bit_colour;
                case 32:
                    return kind_32_bit_colour;
                default:
                    return kind_other;
            }
        case FIT_UINT16:
            return kind_16_bit_gray;
        case FIT_INT16:
            return kind_16_bit_signed_gray;
        case FIT_UINT32:
            return kind_32_bit_gray;
        case FIT_INT32:
            return kind_32_bit_signed_gray;
        case FIT_FLOAT:
            return kind_float_gray;
        case FIT_DOUBLE:
            return kind_double_gray;
        case FIT_COMPLEX:
            return kind_complex;
        case FIT_RGB16:
            return kind_48_bit_colour;
        case FIT_RGBA16:
            return kind_64_bit_colour;
        case FIT_RGBF:
        case FIT_RGBAF:
            return kind_float_colour;
        default:
            return kind_other;
    }
}

uint64_t decoded_bytes(FREE_IMAGE_TYPE type, unsigned bits_per_pixel, uint64_t width, uint64_t height) {
    return times(cost_of(type, bits_per_pixel).decoded, width, height);
}

uint64_t conversion_bytes(FREE_IMAGE_TYPE type, unsigned bits_per_pixel, uint64_t width, uint64_t height) {
    const pixel_cost cost = cost_of(type, bits_per_pixel);
    return times(cost.decoded + cost.conversion, width, height);
}

uint64_t conversion_budget(unsigned long long max_pixels) {
    const pixel_cost rgba = cost_of(FIT_BITMAP, 32);
    return max_pixels == 0 ? UINT64_MAX : times(rgba.decoded + rgba.conversion, max_pixels, 1);
}
