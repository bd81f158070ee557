// Scores a black-and-white result against the clean text mask of its page,
// with the measures document-binarisation contests (DIBCO) use: F-measure,
// text taken as the positive class, and PSNR over the two binary images.
//   binarization_score MASK RESULT   prints "F-measure PSNR"
// Both images are read as gray levels; below 128 is text.
#include <FreeImage.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

FIBITMAP* load_gray(const char* path) {
    FIBITMAP* image = FreeImage_Load(FreeImage_GetFileType(path, 0), path, 0);
    if (!image) {
        return nullptr;
    }
    FIBITMAP* gray = FreeImage_ConvertToGreyscale(image);
    FreeImage_Unload(image);
    return gray;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: binarization_score MASK RESULT\n");
        return 2;
    }
    FIBITMAP* mask = load_gray(argv[1]);
    FIBITMAP* result = load_gray(argv[2]);
    if (!mask || !result || FreeImage_GetWidth(mask) != FreeImage_GetWidth(result) ||
        FreeImage_GetHeight(mask) != FreeImage_GetHeight(result)) {
        std::fprintf(stderr, "binarization_score: cannot compare %s and %s\n", argv[1], argv[2]);
        return 1;
    }
    uint64_t true_text = 0, false_text = 0, missed_text = 0, pixels = 0;
    for (unsigned i = 0; i < FreeImage_GetHeight(mask); ++i) {
        const BYTE* expected = FreeImage_GetScanLine(mask, static_cast<int>(i));
        const BYTE* got = FreeImage_GetScanLine(result, static_cast<int>(i));
        for (unsigned j = 0; j < FreeImage_GetWidth(mask); ++j) {
            const bool is_text = expected[j] < 128;
            const bool found = got[j] < 128;
            true_text += is_text && found;
            false_text += !is_text && found;
            missed_text += is_text && !found;
            ++pixels;
        }
    }
    const double precision =
        true_text + false_text ? double(true_text) / double(true_text + false_text) : 0.0;
    const double recall = true_text + missed_text ? double(true_text) / double(true_text + missed_text) : 0.0;
    const double f_measure = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
    const double wrong = double(false_text + missed_text) / double(pixels);
    const double psnr = wrong > 0 ? 10 * std::log10(1.0 / wrong) : 99.0;
    std::printf("%.1f %.2f\n", 100 * f_measure, psnr);
    FreeImage_Unload(mask);
    FreeImage_Unload(result);
    return 0;
}
