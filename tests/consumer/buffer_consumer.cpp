// A program of someone else's over the installed engine's buffers, with no
// image library: thresholds WIDTH x HEIGHT gray bytes, top row first, and
// writes one byte a pixel (0 black, 255 white), then prints the pair.
// buffer_consumer WIDTH HEIGHT GRAY.raw BW.raw
#include <entrosplit/threshold.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    const long width = std::atol(argv[1]);
    const long height = std::atol(argv[2]);
    std::vector<unsigned char> gray(static_cast<size_t>(width * height));
    std::vector<unsigned char> bw(gray.size());
    FILE* in = std::fopen(argv[3], "rb");
    if (!in || std::fread(gray.data(), 1, gray.size(), in) != gray.size()) {
        return 1;
    }
    std::fclose(in);
    entrosplit::threshold_pair chosen;
    // 0 threads: one per processor.
    const entrosplit::status done =
        entrosplit::threshold_entropy_2d({gray.data(), width, width, height}, 3, 0,
                                         {bw.data(), width, entrosplit::bilevel_layout::bytes}, &chosen);
    if (done != entrosplit::status::ok) {
        std::fprintf(stderr, "buffer_consumer: the engine refused: %s\n", entrosplit::status_text(done));
        return 1;
    }
    FILE* out = std::fopen(argv[4], "wb");
    if (!out || std::fwrite(bw.data(), 1, bw.size(), out) != bw.size() || std::fclose(out) != 0) {
        return 1;
    }
    std::printf("%u %u\n", chosen.gray_threshold, chosen.mean_threshold);
    return 0;
}
