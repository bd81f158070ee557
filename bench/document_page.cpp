/*
 * Paints two kinds of synthetic gray page from one small seeded generator, so that a given build
 * repeats a page exactly for the same size and seed. Both painters start from the same kind of
 * blank bitmap and pass a failed allocation on as null. The document page is painted straight into
 * the scan lines, strokes over paper; the photograph page is summed in floats and turned into
 * bytes in a last pass.
 */
#include "document_page.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A linear congruential step modulo 2^32, by unsigned wraparound. The low bits of such a generator
// repeat after few steps, so the lowest 8 are dropped and 24 remain.
uint32_t next_random(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// An 8-bit page with a gray palette, about megapixels million pixels at a
// 1 : 1.3 aspect.
FIBITMAP* allocate_page(double megapixels) {
    // 16 megapixels give sqrt(12307692) = 3508 across and 16000000 / 3508 = 4561 down.
    const int width = static_cast<int>(std::sqrt(megapixels * 1e6 / 1.3));
    const int height = static_cast<int>(megapixels * 1e6 / width);
    FIBITMAP* page = FreeImage_Allocate(width, height, 8);
    if (!page) {
        return nullptr;
    }
    RGBQUAD* palette = FreeImage_GetPalette(page);
    for (int k = 0; k < 256; ++k) {
        palette[k].rgbRed = palette[k].rgbGreen = palette[k].rgbBlue = static_cast<BYTE>(k);
    }
    return page;
}

}  // namespace

FIBITMAP* make_document_page(double megapixels, uint32_t seed) {
    FIBITMAP* page = allocate_page(megapixels);
    if (!page) {
        return nullptr;
    }
    const int width = static_cast<int>(FreeImage_GetWidth(page));
    const int height = static_cast<int>(FreeImage_GetHeight(page));
    uint32_t state = seed;
    // Paper: brighter towards one corner, with grain.
    for (int i = 0; i < height; ++i) {
        BYTE* line = FreeImage_GetScanLine(page, i);
        for (int j = 0; j < width; ++j) {
            const int light = 230 - 40 * j / width - 30 * i / height;
            line[j] = static_cast<BYTE>(light + static_cast<int>(next_random(state) % 9) - 4);
        }
    }
    // Text: lines of words made of glyph-sized dark strokes.
    const int glyph = std::max(4, height / 120);
    const int margin = width / 12;
    // The lower bound of 4 on glyph keeps this step and those of x above zero on small pages, so
    // the loops end. At 4561 rows glyph is 38: lines start at row 456 and follow every 76.
    for (int baseline = height / 10; baseline + glyph < height - height / 10; baseline += glyph * 2) {
        int x = margin;
        while (x < width - margin) {
            const int word = 2 + static_cast<int>(next_random(state) % 8);
            for (int letter = 0; letter < word && x < width - margin; ++letter) {
                const int stroke = std::max(1, glyph / 6);
                const int tall =
                    glyph / 2 + static_cast<int>(next_random(state) % static_cast<uint32_t>(glyph / 2 + 1));
                for (int i = baseline; i < baseline + tall && i < height; ++i) {
                    // Text rows count from the top, FreeImage's scan lines from the bottom.
                    BYTE* line = FreeImage_GetScanLine(page, height - 1 - i);
                    for (int j = x; j < x + stroke && j < width; ++j) {
                        line[j] = static_cast<BYTE>(40 + next_random(state) % 30);
                    }
                    for (int j = x + glyph / 2; j < x + glyph / 2 + stroke && j < width; ++j) {
                        line[j] = static_cast<BYTE>(40 + next_random(state) % 30);
                    }
                }
                x += glyph * 3 / 4;
            }
            x += glyph;
        }
    }
    return page;
}

FIBITMAP* make_photo_page(double megapixels, uint32_t seed) {
    FIBITMAP* page = allocate_page(megapixels);
    if (!page) {
        return nullptr;
    }
    const int width = static_cast<int>(FreeImage_GetWidth(page));
    const int height = static_cast<int>(FreeImage_GetHeight(page));
    uint32_t state = seed;
    // Shading: two slow waves across the page and a diagonal ramp.
    std::vector<float> level(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            const double x = double(j) / width;
            const double y = double(i) / height;
            // Kept as float and unclamped, because the discs' shifts of -80 to 80 add up where
            // they overlap and may leave the byte range for a while.
            level[static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j)] =
                static_cast<float>(128 + 60 * std::sin(7.0 * x + 2.0 * y) * std::cos(5.0 * y - 3.0 * x) +
                                   50 * (x - y));
        }
    }
    // Discs of all sizes, each shifting the level under it.
    const int discs = 400;
    for (int k = 0; k < discs; ++k) {
        const int radius = 4 + static_cast<int>(next_random(state) % static_cast<uint32_t>(width / 12));
        const int ci = static_cast<int>(next_random(state) % static_cast<uint32_t>(height));
        const int cj = static_cast<int>(next_random(state) % static_cast<uint32_t>(width));
        const float shift = static_cast<float>(static_cast<int>(next_random(state) % 161) - 80);
        for (int i = std::max(0, ci - radius); i < std::min(height, ci + radius); ++i) {
            for (int j = std::max(0, cj - radius); j < std::min(width, cj + radius); ++j) {
                if ((i - ci) * (i - ci) + (j - cj) * (j - cj) <= radius * radius) {
                    level[static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j)] +=
                        shift;
                }
            }
        }
    }
    // Coarse grain, about +-24.
    for (int i = 0; i < height; ++i) {
        BYTE* line = FreeImage_GetScanLine(page, i);
        for (int j = 0; j < width; ++j) {
            // Three draws of 0 to 16 sum to 0 to 48, centred by the 24, so small deviations are
            // commoner than large ones. The order of the three calls does not affect the sum.
            const int grain = static_cast<int>(next_random(state) % 17 + next_random(state) % 17 +
                                               next_random(state) % 17) -
                              24;
            const float value =
                level[static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j)] +
                static_cast<float>(grain);
            // Clamped before the cast, since converting an out-of-range float to a byte is
            // undefined.
            line[j] = static_cast<BYTE>(std::clamp(value, 0.0f, 255.0f));
        }
    }
    return page;
}
