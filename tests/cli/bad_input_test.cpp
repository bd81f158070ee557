// Whatever bytes arrive, a run ends with the decided status and a clear
// message: never a crash, a hang or a stray file.
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace entrosplit;

namespace {

// A gray PNG of width x height: squares of `square` pixels, dark and light
// by turns, large enough to need a fair share of memory.
void save_checkerboard(const std::filesystem::path& path, int width, int height, int square, uint8_t dark,
                       uint8_t light) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    const auto columns = static_cast<size_t>(width);
    const auto side = static_cast<size_t>(square);
    for (size_t k = 0; k < pixels.size(); ++k) {
        pixels[k] = (k / columns / side + k % columns / side) % 2 != 0 ? light : dark;
    }
    save(FIF_PNG, make_gray(width, height, pixels).get(), path);
}

// Runs entrosplit on the named input with a time limit and checks that it
// ended as a failed or a successful run should; returns the status.
int run_checked(const scratch_directory& dir, const std::string& input,
                const std::string& region_size = "3") {
    const run_result run = dir.run({input, region_size}, "timeout 60");
    EXPECT_TRUE(run.status == 0 || run.status == 1) << input << ": status " << run.status << "\n" << run.err;
    const bool written = std::filesystem::exists(dir.path("filtered.tif"));
    if (run.status == 0) {
        EXPECT_TRUE(written) << input;
        // A damaged file may still decode, with the library's warnings.
        EXPECT_TRUE(run.out.empty() || run.out.starts_with("\n*** ")) << input << "\n" << run.out;
        std::filesystem::remove(dir.path("filtered.tif"));
    } else {
        EXPECT_FALSE(written) << input;
        const bool load_failed = run.out.ends_with("File \"" + input + "\" not found.\n");
        const bool not_an_image =
            run.out.empty() && run.err.ends_with("entrosplit: cannot read \"" + input + "\" as an image\n");
        const bool unsupported = run.out == "Unsupported color mode.\n";
        EXPECT_TRUE(load_failed || not_an_image || unsupported) << input << "\n" << run.out << run.err;
    }
    return run.status;
}

std::string garbled(std::string bytes) {
    for (size_t k = bytes.size() / 3; k < bytes.size(); k += 7) {
        bytes[k] = static_cast<char>(bytes[k] ^ 0x5A);
    }
    return bytes;
}

TEST(BadInput, DamagedFilesOfEveryCommonFormat) {
    const struct {
        FREE_IMAGE_FORMAT format;
        const char* extension;
    } formats[] = {{FIF_PNG, "png"}, {FIF_JPEG, "jpg"}, {FIF_TIFF, "tif"},
                   {FIF_BMP, "bmp"}, {FIF_GIF, "gif"},  {FIF_PGMRAW, "pgm"}};
    const bitmap_handle image = make_random(37, 23, 11);
    scratch_directory dir;
    for (const auto& f : formats) {
        const std::string whole = std::string("whole.") + f.extension;
        ASSERT_TRUE(FreeImage_Save(f.format, image.get(), dir.path(whole).c_str(), 0)) << whole;
        EXPECT_EQ(run_checked(dir, whole), 0) << whole;
        const std::string bytes = read_file(dir.path(whole));
        for (const size_t cut :
             {size_t{4}, size_t{16}, bytes.size() / 4, bytes.size() / 2, bytes.size() - 1}) {
            const std::string name = "cut" + std::to_string(cut) + "." + f.extension;
            write_file(dir.path(name), bytes.substr(0, cut));
            run_checked(dir, name);
        }
        const std::string name = std::string("garbled.") + f.extension;
        write_file(dir.path(name), garbled(bytes));
        run_checked(dir, name);
    }
}

uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

std::string big_endian(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

TEST(BadInput, NotImagesAtAll) {
    scratch_directory dir;
    write_file(dir.path("empty.png"), "");
    EXPECT_EQ(run_checked(dir, "empty.png"), 1);
    write_file(dir.path("empty"), "");
    EXPECT_EQ(run_checked(dir, "empty"), 1);
    std::filesystem::create_directory(dir.path("folder"));
    EXPECT_EQ(run_checked(dir, "folder"), 1);
    std::filesystem::create_directory(dir.path("folder.png"));
    EXPECT_EQ(run_checked(dir, "folder.png"), 1);
    EXPECT_EQ(run_checked(dir, "missing.jpg"), 1);
    EXPECT_EQ(run_checked(dir, "missing"), 1);

    const std::vector<uint8_t> bytes = random_bytes(5000, 12345);
    const std::string noise(bytes.begin(), bytes.end());
    for (const char* name : {"noise.png", "noise.jpg", "noise.tif", "noise.bmp", "noise.gif", "noise.pgm"}) {
        write_file(dir.path(name), noise);
        EXPECT_EQ(run_checked(dir, name), 1) << name;
    }

    // A PNG header declaring a width of 2^31 - 1.
    const std::string header =
        "IHDR" + big_endian(0x7FFFFFFFu) + big_endian(1) + std::string("\x08\0\0\0\0", 5);
    const std::string png =
        std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13) + header + big_endian(crc32(header));
    write_file(dir.path("wide.png"), png);
    EXPECT_EQ(run_checked(dir, "wide.png"), 1);
    // Nothing written, nothing left behind.
    EXPECT_EQ(dir.listing().size(), 11u);
}

// The raw bits of a 1-bit bitmap, scan line after scan line.
std::string bits_of(FIBITMAP* bitmap) {
    std::string bits;
    const unsigned bytes = (FreeImage_GetWidth(bitmap) + 7) / 8;
    for (unsigned i = 0; i < FreeImage_GetHeight(bitmap); ++i) {
        bits.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(bitmap, static_cast<int>(i))), bytes);
    }
    return bits;
}

// Whatever the address-space limit, from too little to load the page to
// enough, a run either writes the complete result or fails and leaves the
// earlier result as it was. The TIFF writer, for one, reports running out of
// memory for its strip and then returns success with an empty file.
TEST(BadInput, RunningOutOfMemory) {
#ifdef ENTROSPLIT_SANITIZE
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit here";
#endif
    scratch_directory dir;
    // Large enough that the TIFF writer's strip does not fit in what the
    // engine has released.
    save_checkerboard(dir.path("big.png"), 5000, 4000, 50, 40, 200);
    // One thread: how much memory a run needs must not depend on how the
    // threads happen to be scheduled.
    const std::vector<std::string> arguments = {"-j", "1", "big.png", "3"};
    ASSERT_EQ(dir.run(arguments).status, 0);
    const bitmap_handle reference(FreeImage_Load(FIF_TIFF, dir.path("filtered.tif").c_str(), 0));
    ASSERT_TRUE(reference);
    const std::string expected_bits = bits_of(reference.get());
    const std::string previous = "previous result";

    int written = 0, failed = 0;
    const auto run_limited = [&](uint64_t kilobytes) {
        write_file(dir.path("filtered.tif"), previous);
        const run_result run = dir.run(arguments, "prlimit --as=" + std::to_string(kilobytes * 1024));
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"big.png", "filtered.tif"}))
            << kilobytes << " KiB";
        if (run.status == 0) {
            ++written;
            const bitmap_handle output(FreeImage_Load(FIF_TIFF, dir.path("filtered.tif").c_str(), 0));
            EXPECT_TRUE(output && bits_of(output.get()) == expected_bits) << kilobytes << " KiB\n" << run.err;
        } else {
            ++failed;
            EXPECT_EQ(run.status, 1) << kilobytes << " KiB\n" << run.out << run.err;
            EXPECT_EQ(read_file(dir.path("filtered.tif")), previous) << kilobytes << " KiB";
        }
        return run;
    };

    // The smallest limit, to 256 KiB, under which the whole run succeeds.
    uint64_t failing = 1024, working = 1024 * 1024;
    while (working - failing > 256) {
        const uint64_t middle = (failing + working) / 2;
        (run_limited(middle).status == 0 ? working : failing) = middle;
    }
    // Below it in small steps, down to where even the load fails; finest
    // just below, where the save runs out.
    bool engine_ran_out = false;
    for (uint64_t limit = working + 256, step = 128;; limit -= step) {
        const run_result run = run_limited(limit);
        engine_ran_out = engine_ran_out || run.err == "entrosplit: not enough memory\n";
        if (run.out.ends_with("File \"big.png\" not found.\n")) {
            break;
        }
        if (limit + 4096 < working) {
            step = 1024;
        }
    }
    EXPECT_TRUE(engine_ran_out);
    EXPECT_GT(written, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace

namespace {

// Under an address-space limit the outcome does not depend on how the
// threads happen to run: every band's memory is taken up front, by one
// thread, so the same limit gives the same result every time, even at the
// very edge of what the run needs.
TEST(BadInput, TheSameMemoryLimitGivesTheSameOutcome) {
#ifdef ENTROSPLIT_SANITIZE
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit here";
#endif
    scratch_directory dir;
    save_checkerboard(dir.path("page.png"), 3000, 2000, 40, 30, 210);
    const auto succeeds = [&](uint64_t kilobytes) {
        return dir.run({"-j", "8", "page.png", "3"}, "prlimit --as=" + std::to_string(kilobytes * 1024))
                   .status == 0;
    };
    uint64_t failing = 1024, working = 1024 * 1024;
    ASSERT_TRUE(succeeds(working));
    while (working - failing > 64) {
        const uint64_t middle = (failing + working) / 2;
        (succeeds(middle) ? working : failing) = middle;
    }
    for (int run = 0; run < 10; ++run) {
        EXPECT_TRUE(succeeds(working)) << working << " KiB, run " << run;
        EXPECT_FALSE(succeeds(failing)) << failing << " KiB, run " << run;
    }
}

}  // namespace
