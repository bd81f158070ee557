// A program of someone else's over the installed engine's FreeImage entry
// points: thresholds an 8-bit gray image into OUTPUT.tif, prints its size
// and the pair, and writes the gray pixels and the result's (0 black, 255
// white) top row first, for the buffer consumer to be held against.
// freeimage_consumer INPUT OUTPUT.tif GRAY.raw BW.raw
#include <entrosplit/freeimage.h>

#include <cstdio>

namespace {

// Every pixel of bitmap, top row first, one byte each as value(line, column).
template <typename Value>
bool write_rows(FIBITMAP* bitmap, const char* path, Value value) {
    FILE* out = std::fopen(path, "wb");
    if (!out) {
        return false;
    }
    const unsigned height = FreeImage_GetHeight(bitmap);
    for (unsigned row = 0; row < height; ++row) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - row));
        for (unsigned column = 0; column < FreeImage_GetWidth(bitmap); ++column) {
            std::fputc(value(line, column), out);
        }
    }
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    const entrosplit::bitmap_handle page(FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0));
    entrosplit::threshold_pair chosen;
    const entrosplit::bitmap_handle result(entrosplit::threshold_entropy_2d(page.get(), 3, 2, &chosen));
    if (!result || !FreeImage_Save(FIF_TIFF, result.get(), argv[2], TIFF_DEFAULT)) {
        return 1;
    }
    const bool written =
        write_rows(page.get(), argv[3], [](const BYTE* line, unsigned column) { return line[column]; }) &&
        write_rows(result.get(), argv[4], [](const BYTE* line, unsigned column) {
            return (line[column / 8] & (0x80 >> (column % 8))) != 0 ? 255 : 0;
        });
    if (!written) {
        return 1;
    }
    std::printf("%u %u %u %u\n", FreeImage_GetWidth(page.get()), FreeImage_GetHeight(page.get()),
                chosen.gray_threshold, chosen.mean_threshold);
    return 0;
}
