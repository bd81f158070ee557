// The native side of the browser page's tests: what the command line makes
// of a picture given as raw pixels, top row first, on standard input.
//
//   engine_reference threshold WIDTH HEIGHT REGION_SIZE TILE_SIZE < gray
//     evens out the light in tiles of TILE_SIZE (0: not at all) and
//     thresholds, as the command line does with a bitmap; prints the pair as
//     "GRAY MEAN\n", then the 1-bit rows, (WIDTH + 7) / 8 bytes each, top row
//     first; or "refused\n" when the engine refuses the picture.
//   engine_reference auto WIDTH HEIGHT TILE_SIZE KEEP_POLARITY < gray
//     thresholds with the settings found on the page, as --auto does (KEEP
//     1 for --keep-polarity); prints what was found as "CONTRAST NOISE EDGES
//     INVERTED GRAY MEAN\n", then the 1-bit rows as above; or "refused\n".
//   engine_reference gray WIDTH HEIGHT < rgba
//     straight-alpha RGBA pixels to gray as -g makes them; prints the gray
//     rows.
#include "page/gray_conversion.h"

#include <entrosplit/freeimage.h>

#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using entrosplit::bitmap_handle;

namespace {

// The engine's threads: the result is the same for any count.
constexpr int threads = 3;

std::vector<uint8_t> read_input(size_t bytes) {
    std::vector<uint8_t> data(bytes);
    if (bytes > 0 && std::fread(data.data(), 1, bytes, stdin) != bytes) {
        std::fprintf(stderr, "engine_reference: short input\n");
        std::exit(2);
    }
    return data;
}

// A bitmap of the picture, in FreeImage's storage order (bottom row first).
bitmap_handle bitmap_of(const std::vector<uint8_t>& pixels, int width, int height, int bytes_per_pixel) {
    bitmap_handle bitmap(FreeImage_Allocate(width, height, 8 * bytes_per_pixel));
    if (!bitmap) {
        return nullptr;
    }
    const auto row_bytes = static_cast<size_t>(width * bytes_per_pixel);
    for (int row = 0; row < height; ++row) {
        std::memcpy(FreeImage_GetScanLine(bitmap.get(), height - 1 - row),
                    pixels.data() + static_cast<size_t>(row) * row_bytes, row_bytes);
    }
    return bitmap;
}

void write_rows(FIBITMAP* bitmap, size_t row_bytes) {
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    for (int row = 0; row < height; ++row) {
        std::fwrite(FreeImage_GetScanLine(bitmap, height - 1 - row), 1, row_bytes, stdout);
    }
}

int threshold(int width, int height, int32_t region_size, int32_t tile_size) {
    const std::vector<uint8_t> gray = read_input(static_cast<size_t>(width) * static_cast<size_t>(height));
    const bitmap_handle page = bitmap_of(gray, width, height, 1);
    const bool refused =
        !page || (tile_size > 0 &&
                  entrosplit::normalize_background(page.get(), tile_size, threads) != entrosplit::status::ok);
    entrosplit::threshold_pair chosen;
    const bitmap_handle result(refused ? nullptr
                                       : entrosplit::threshold_entropy_2d(
                                             page.get(), region_size, threads, &chosen, nullptr,
                                             tile_size > 0 ? entrosplit::pair_search::mostly_black_dark_pixels
                                                           : entrosplit::pair_search::every_pair));
    if (!result) {
        std::fputs("refused\n", stdout);
        return 0;
    }
    std::printf("%u %u\n", chosen.gray_threshold, chosen.mean_threshold);
    write_rows(result.get(), (static_cast<size_t>(width) + 7) / 8);
    return 0;
}

int found_automatically(int width, int height, int32_t tile_size, bool keep_polarity) {
    const std::vector<uint8_t> gray = read_input(static_cast<size_t>(width) * static_cast<size_t>(height));
    const bitmap_handle page = bitmap_of(gray, width, height, 1);
    entrosplit::auto_decision found;
    const bitmap_handle result(
        page ? entrosplit::threshold_auto(page.get(), tile_size, keep_polarity, threads, &found) : nullptr);
    if (!result) {
        std::fputs("refused\n", stdout);
        return 0;
    }
    std::printf("%u %u %llu %d %u %u\n", found.contrast_threshold, found.noise_range,
                static_cast<unsigned long long>(found.edge_pixels), found.inverted ? 1 : 0,
                found.pair.gray_threshold, found.pair.mean_threshold);
    write_rows(result.get(), (static_cast<size_t>(width) + 7) / 8);
    return 0;
}

int gray(int width, int height) {
    std::vector<uint8_t> rgba = read_input(4 * static_cast<size_t>(width) * static_cast<size_t>(height));
    // FreeImage orders a 32-bit pixel's bytes its own way (blue first here).
    for (size_t k = 0; k < rgba.size(); k += 4) {
        uint8_t* pixel = rgba.data() + k;
        const uint8_t red = pixel[0], green = pixel[1], blue = pixel[2], alpha = pixel[3];
        pixel[FI_RGBA_RED] = red;
        pixel[FI_RGBA_GREEN] = green;
        pixel[FI_RGBA_BLUE] = blue;
        pixel[FI_RGBA_ALPHA] = alpha;
    }
    const bitmap_handle picture = bitmap_of(rgba, width, height, 4);
    bool out_of_memory = false;
    const bitmap_handle converted = picture ? to_gray(picture.get(), out_of_memory) : nullptr;
    if (!converted) {
        std::fprintf(stderr, "engine_reference: no gray image\n");
        return 1;
    }
    write_rows(converted.get(), static_cast<size_t>(width));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "threshold") == 0) {
        return threshold(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (argc == 6 && std::strcmp(argv[1], "auto") == 0) {
        return found_automatically(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                                   std::strcmp(argv[5], "1") == 0);
    }
    if (argc == 4 && std::strcmp(argv[1], "gray") == 0) {
        return gray(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    std::fputs(
        "usage: engine_reference threshold WIDTH HEIGHT REGION_SIZE TILE_SIZE | auto WIDTH HEIGHT "
        "TILE_SIZE KEEP_POLARITY | gray WIDTH HEIGHT\n",
        stderr);
    return 2;
}
