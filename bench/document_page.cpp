#include "document_page.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t next_random(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

}  // namespace

FIBITMAP* make_document_page(double megapixels, uint32_t seed) {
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
    for (int baseline = height / 10; baseline + glyph < height - height / 10; baseline += glyph * 2) {
        int x = margin;
        while (x < width - margin) {
            const int word = 2 + static_cast<int>(next_random(state) % 8);
            for (int letter = 0; letter < word && x < width - margin; ++letter) {
                const int stroke = std::max(1, glyph / 6);
                const int tall =
                    glyph / 2 + static_cast<int>(next_random(state) % static_cast<uint32_t>(glyph / 2 + 1));
                for (int i = baseline; i < baseline + tall && i < height; ++i) {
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
