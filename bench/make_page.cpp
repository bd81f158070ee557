// Writes a document-like gray page as PNG: make_page MEGAPIXELS OUTPUT.png
#include "document_page.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_page MEGAPIXELS OUTPUT.png\n");
        return 2;
    }
    FIBITMAP* page = make_document_page(std::atof(argv[1]));
    const bool saved = page && FreeImage_Save(FIF_PNG, page, argv[2], PNG_Z_BEST_SPEED);
    FreeImage_Unload(page);
    return saved ? 0 : 1;
}
