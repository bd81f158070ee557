// What any tool of this kind must pay: load the image with FreeImage, make a
// 1-bit bitmap of its size and save it as TIFF with the default flags.
// floor INPUT OUTPUT.tif
#include <FreeImage.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor INPUT OUTPUT.tif\n");
        return 2;
    }
    FIBITMAP* input = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
    if (!input) {
        return 1;
    }
    FIBITMAP* output = FreeImage_Allocate(static_cast<int>(FreeImage_GetWidth(input)),
                                          static_cast<int>(FreeImage_GetHeight(input)), 1);
    const bool saved = output && FreeImage_Save(FIF_TIFF, output, argv[2], TIFF_DEFAULT);
    FreeImage_Unload(output);
    FreeImage_Unload(input);
    return saved ? 0 : 1;
}
