// The engine for the browser page, compiled to WebAssembly: plain C entry
// points over buffers in the module's memory, which the page's worker takes
// with the exported malloc and frees with free. Every buffer holds its rows
// top row first, as a canvas gives and shows them, each row width bytes
// (gray) or (width + 7) / 8 bytes (1-bit, leftmost pixel in the most
// significant bit, a set bit white), as the engine takes them, and gives
// what the command line gives for the same picture.
#include <entrosplit/threshold.h>

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#define EXPORTED(name) extern "C" __attribute__((export_name(#name)))

using entrosplit::status;

// The engine runs on the worker's one thread: a module built without
// threads starts none.
constexpr int threads = 1;

// The engine counts the processors it may run on when asked for one thread
// each (threads = 0, never asked here); emscripten's C library declares the
// calls but has none. The answer that there is no count leaves it at one.
extern "C" int sched_getaffinity(pid_t, size_t, cpu_set_t*) {
    return -1;
}
extern "C" int __sched_cpucount(size_t, const cpu_set_t*) {
    return 1;
}

// Straight-alpha RGBA pixels to gray as the command line's -g makes them:
// laid on white as FreeImage composites (opaque and fully transparent pixels
// exactly, the others in 256ths), then the Rec. 709 luminance in single
// precision, rounded half up.
EXPORTED(gray_from_rgba) void gray_from_rgba(const uint8_t* rgba, uint32_t pixels, uint8_t* gray) {
    for (uint32_t k = 0; k < pixels; ++k) {
        const uint8_t* pixel = rgba + 4 * static_cast<size_t>(k);
        const unsigned alpha = pixel[3];
        unsigned channel[3];
        for (int c = 0; c < 3; ++c) {
            channel[c] = alpha == 255 ? pixel[c]
                         : alpha == 0 ? 255
                                      : (alpha * pixel[c] + (255 - alpha) * 255) >> 8;
        }
        gray[k] = static_cast<uint8_t>(0.2126F * static_cast<float>(channel[0]) +
                                       0.7152F * static_cast<float>(channel[1]) +
                                       0.0722F * static_cast<float>(channel[2]) + 0.5F);
    }
}

// The tile side that --normalize-background and --auto use at dpi dots per
// inch.
EXPORTED(tile_size_for_dpi) int32_t tile_size_for_dpi(int32_t dpi) {
    return entrosplit::tile_size_for_dpi(dpi);
}

// The engine's words for its lack of memory, which the page's messages
// say: a C string in the module's memory.
EXPORTED(no_memory_text) const char* no_memory_text() {
    return entrosplit::status_text(status::out_of_memory);
}

// Evens out the light of gray into normalized (width * height bytes; may be
// gray itself). Returns 1, or 0 when the engine refuses or memory runs out.
EXPORTED(normalize_gray)
int32_t normalize_gray(const uint8_t* gray, int32_t width, int32_t height, int32_t tile_size,
                       uint8_t* normalized) {
    return entrosplit::normalize_background({gray, width, width, height}, tile_size, threads, normalized,
                                            width) == status::ok
               ? 1
               : 0;
}

// Thresholds gray into bits, its light evened out by normalize_gray when
// evened is 1. Returns gray_threshold * 256 + mean_threshold, or -1 when the
// engine refuses (no pixel, a region size out of range) or memory runs out.
EXPORTED(threshold_gray)
int32_t threshold_gray(const uint8_t* gray, int32_t width, int32_t height, int32_t region_size,
                       int32_t evened, uint8_t* bits) {
    entrosplit::threshold_pair chosen;
    const status done = entrosplit::threshold_entropy_2d(
        {gray, width, width, height}, region_size, threads, {bits, (width + 7) / 8}, &chosen,
        evened == 1 ? entrosplit::pair_search::mostly_black_dark_pixels
                    : entrosplit::pair_search::every_pair);
    return done == status::ok ? static_cast<int32_t>(chosen.gray_threshold * 256 + chosen.mean_threshold)
                              : -1;
}

// What threshold_auto found, as the words threshold_auto_gray writes: the
// edge count split in two, for a module whose pointers are 32 bits.
enum found_word : uint32_t {
    found_contrast_threshold,
    found_noise_range,
    found_edge_pixels_low,
    found_edge_pixels_high,
    found_inverted,
    found_gray_threshold,
    found_mean_threshold,
    found_words,
};

// Thresholds gray into bits with the settings threshold_auto finds on the
// page, light evened out in tiles of tile_size, light print on a dark ground
// kept so when keep_polarity is not 0; what it found goes to found
// (found_words words, in found_word's order). Returns 1, or 0 when the engine
// refuses (no pixel, a tile size out of range) or memory runs out.
EXPORTED(threshold_auto_gray)
int32_t threshold_auto_gray(const uint8_t* gray, int32_t width, int32_t height, int32_t tile_size,
                            int32_t keep_polarity, uint8_t* bits, uint32_t* found) {
    entrosplit::auto_decision decided;
    if (entrosplit::threshold_auto({gray, width, width, height}, tile_size, keep_polarity != 0, threads,
                                   {bits, (width + 7) / 8}, &decided) != status::ok) {
        return 0;
    }
    found[found_contrast_threshold] = decided.contrast_threshold;
    found[found_noise_range] = decided.noise_range;
    found[found_edge_pixels_low] = static_cast<uint32_t>(decided.edge_pixels);
    found[found_edge_pixels_high] = static_cast<uint32_t>(decided.edge_pixels >> 32);
    found[found_inverted] = decided.inverted ? 1 : 0;
    found[found_gray_threshold] = decided.pair.gray_threshold;
    found[found_mean_threshold] = decided.pair.mean_threshold;
    return 1;
}

// The 1-bit result (as threshold_gray writes it) as the RGBA pixels a
// canvas draws, opaque black and white, a pixel a 32-bit word; returns the
// count of white pixels.
EXPORTED(rgba_from_bits)
uint32_t rgba_from_bits(const uint8_t* bits, int32_t width, int32_t height, uint32_t* rgba) {
    // Each byte's eight pixels, the most significant bit first; the bytes
    // of a word are R, G, B, A in memory.
    struct byte_pixels {
        uint32_t pixels[256][8];
        constexpr byte_pixels() : pixels() {
            for (unsigned value = 0; value < 256; ++value) {
                for (unsigned bit = 0; bit < 8; ++bit) {
                    pixels[value][bit] = (value & (0x80u >> bit)) != 0 ? 0xFFFFFFFFu : 0xFF000000u;
                }
            }
        }
    };
    static constexpr byte_pixels table;
    const int32_t line_bytes = (width + 7) / 8;
    uint32_t white = 0;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* line = bits + static_cast<size_t>(row) * static_cast<size_t>(line_bytes);
        uint32_t* out = rgba + static_cast<size_t>(row) * static_cast<size_t>(width);
        for (int32_t k = 0; k < width / 8; ++k) {
            std::memcpy(out + 8 * k, table.pixels[line[k]], sizeof table.pixels[0]);
            white += static_cast<uint32_t>(__builtin_popcount(line[k]));
        }
        if (width % 8 != 0) {
            // The spare bits are 0, black: only the pixels' count.
            const uint8_t last = line[width / 8];
            std::memcpy(out + width / 8 * 8, table.pixels[last],
                        static_cast<size_t>(width % 8) * sizeof(uint32_t));
            white += static_cast<uint32_t>(__builtin_popcount(last));
        }
    }
    return white;
}
