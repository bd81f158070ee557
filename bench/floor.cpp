// The same-output floor: what any tool that writes entrosplit's result must
// pay. Loads the input with FreeImage and saves, as TIFF with the default
// flags, exactly the bits entrosplit produced for it, read from a raw file
// made beforehand: no computation at all.
//   floor INPUT RAW OUTPUT.tif   the timed run
//   floor --raw RESULT.tif RAW   makes RAW from a filtered.tif
// RAW holds the width and height (two 32-bit words) and the 1-bit scan
// lines, pitch bytes each.
#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int make_raw(const char* result_path, const char* raw_path) {
    FIBITMAP* result = FreeImage_Load(FIF_TIFF, result_path, 0);
    FILE* raw = std::fopen(raw_path, "wb");
    if (!result || !raw || FreeImage_GetBPP(result) != 1) {
        return 1;
    }
    const uint32_t size[2] = {FreeImage_GetWidth(result), FreeImage_GetHeight(result)};
    std::fwrite(size, sizeof size, 1, raw);
    std::fwrite(FreeImage_GetBits(result), 1, size_t{FreeImage_GetPitch(result)} * size[1], raw);
    FreeImage_Unload(result);
    return std::fclose(raw) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--raw") == 0) {
        return make_raw(argv[2], argv[3]);
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor INPUT RAW OUTPUT.tif | floor --raw RESULT.tif RAW\n");
        return 2;
    }
    FIBITMAP* input = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
    FILE* raw = std::fopen(argv[2], "rb");
    uint32_t size[2] = {};
    if (!input || !raw || std::fread(size, sizeof size, 1, raw) != 1) {
        return 1;
    }
    FIBITMAP* output = FreeImage_Allocate(static_cast<int>(size[0]), static_cast<int>(size[1]), 1);
    if (!output) {
        return 1;
    }
    RGBQUAD* palette = FreeImage_GetPalette(output);
    palette[1].rgbRed = palette[1].rgbGreen = palette[1].rgbBlue = 255;
    const size_t bytes = size_t{FreeImage_GetPitch(output)} * size[1];
    const bool read = std::fread(FreeImage_GetBits(output), 1, bytes, raw) == bytes;
    std::fclose(raw);
    FreeImage_SetDotsPerMeterX(output, FreeImage_GetDotsPerMeterX(input));
    FreeImage_SetDotsPerMeterY(output, FreeImage_GetDotsPerMeterY(input));
    const bool saved = read && FreeImage_Save(FIF_TIFF, output, argv[3], TIFF_DEFAULT);
    FreeImage_Unload(output);
    FreeImage_Unload(input);
    return saved ? 0 : 1;
}
