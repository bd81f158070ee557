// Writes a test page as PNG: make_page MEGAPIXELS OUTPUT.png [document|photo]
// (a document-like page by default, or a photograph-like one).
#include "document_page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const bool photo = argc == 4 && std::strcmp(argv[3], "photo") == 0;
    if ((argc != 3 && argc != 4) || (argc == 4 && !photo && std::strcmp(argv[3], "document") != 0)) {
        std::fprintf(stderr, "usage: make_page MEGAPIXELS OUTPUT.png [document|photo]\n");
        return 2;
    }
    const double megapixels = std::atof(argv[1]);
    FIBITMAP* page = photo ? make_photo_page(megapixels) : make_document_page(megapixels);
    const bool saved = page && FreeImage_Save(FIF_PNG, page, argv[2], PNG_Z_BEST_SPEED);
    FreeImage_Unload(page);
    return saved ? 0 : 1;
}
