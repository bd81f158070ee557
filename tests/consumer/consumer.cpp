// A program of someone else's that uses the installed engine: thresholds an
// image and prints the chosen pair. consumer INPUT OUTPUT.tif
#include <entrosplit/threshold.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    entrosplit::bitmap_handle page(FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0));
    entrosplit::threshold_pair chosen;
    entrosplit::bitmap_handle result(entrosplit::threshold_entropy_2d(page.get(), 3, 2, &chosen));
    if (!result || !FreeImage_Save(FIF_TIFF, result.get(), argv[2], TIFF_DEFAULT)) {
        return 1;
    }
    std::printf("%u %u\n", chosen.gray_threshold, chosen.mean_threshold);
    return 0;
}
