// Files of a few hundred bytes that declare enormous images, or that make a
// decoder read on past their end: each is refused or ended in a moment,
// with the documented line, and nothing is written.
#include "input/declared_size.h"
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

std::string le16(unsigned value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}
std::string le32(uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
}
std::string be16(unsigned value) {
    return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}
std::string be32(uint32_t value) {
    return be16(value >> 16) + be16(value & 0xFFFF);
}
std::string zeros(size_t count) {
    return std::string(count, '\0');
}

// An 8-bit gray TIFF of one strip that points past the end of the file.
std::string tiff(uint32_t width, uint32_t height, uint32_t strip_bytes) {
    const std::pair<unsigned, uint32_t> entries[] = {{256, width}, {257, height}, {258, 8},
                                                     {259, 1},     {262, 1},      {273, 4096},
                                                     {277, 1},     {278, height}, {279, strip_bytes}};
    std::string ifd = le16(std::size(entries));
    for (const auto& [tag, value] : entries) {
        ifd += le16(tag) + le16(4) + le32(1) + le32(value);
    }
    return "II*" + zeros(1) + le32(8) + ifd + le32(0);
}

struct hostile_file {
    const char* name;
    std::string bytes;
    uint64_t width;
    uint64_t height;
};

std::vector<hostile_file> huge_files() {
    std::string sgi = be16(474) + std::string("\x00\x01", 2) + be16(2) + be16(65535) + be16(65535) + be16(1);
    sgi += zeros(512 - sgi.size());
    const std::string bmhd = be16(65535) + be16(65535) + zeros(4) + std::string("\x08\x00\x00\x00", 4) +
                             zeros(2) + std::string("\x01\x01", 2) + be16(65535) + be16(65535);
    const std::string iff_body = "ILBM" + std::string("BMHD") + be32(20) + bmhd + "BODY" + be32(0);
    std::string dds =
        "DDS " + le32(124) + le32(0x100F) + le32(60000) + le32(60000) + le32(180000) + zeros(4 * 13);
    dds += le32(32) + le32(0x40) + le32(0) + le32(24) + le32(0xFF0000) + le32(0xFF00) + le32(0xFF) + le32(0);
    dds += le32(0x1000) + zeros(16);
    const std::string bmp = "BM" + le32(54) + zeros(4) + le32(54) + le32(40) + le32(60000) + le32(60000) +
                            le16(1) + le16(24) + zeros(24);
    const std::string gif = "GIF89a" + le16(60000) + le16(60000) + std::string("\x00\x00\x00", 3) + "," +
                            zeros(4) + le16(60000) + le16(60000) + zeros(1) + std::string("\x08", 1);
    std::string pcx = std::string("\x0a\x05\x01\x08", 4) + zeros(4) + le16(59999) + le16(59999) + le16(300) +
                      le16(300) + zeros(48) + zeros(1) + std::string("\x01", 1) + le16(60000) + le16(1);
    pcx += zeros(128 - pcx.size());
    const std::string ras =
        be32(0x59a66a95) + be32(60000) + be32(60000) + be32(8) + be32(0) + be32(1) + be32(0) + be32(0);
    const std::string jpeg = std::string("\xff\xd8\xff\xdb", 4) + be16(67) + zeros(1) +
                             std::string(64, '\x01') + std::string("\xff\xc0", 2) + be16(11) +
                             std::string("\x08", 1) + be16(60000) + be16(60000) +
                             std::string("\x01\x01\x11\x00", 4) + std::string("\xff\xda", 2) + be16(8) +
                             std::string("\x01\x01\x00\x00\x3f\x00", 6) + std::string("\xff\xd9", 2);
    // A screen of 1 x 1 and a frame of 65535 x 65535: FreeImage allocates the frame.
    const std::string gif_frame = "GIF89a" + le16(1) + le16(1) + zeros(3) + "," + zeros(4) + le16(65535) +
                                  le16(65535) + zeros(1) + std::string("\x08\x00;", 3);
    // MHDR says 1 x 1; the embedded PNG, which is what is decoded, 40000 x 40000.
    const std::string mng = std::string("\x8aMNG\r\n\x1a\n", 8) + be32(28) + "MHDR" + be32(1) + be32(1) +
                            zeros(20) + zeros(4) + be32(13) + "IHDR" + be32(40000) + be32(40000) +
                            std::string("\x08\x00\x00\x00\x00", 5) + zeros(4);
    // The picture's frame is 37 x 23, its pixel map 60000 x 60000.
    const std::string pict = zeros(512) + be16(0) + be16(0) + be16(0) + be16(23) + be16(37) +
                             std::string("\x00\x11\x02\xff\x0c\x00", 6) + zeros(24) +
                             std::string("\x00\x98\x80\x50", 4) + be16(0x10000 - 30000) +
                             be16(0x10000 - 30000) + be16(30000) + be16(30000) + zeros(64);
    // BMHD after a chunk far longer than any header.
    const std::string padded_iff_body = "ILBM" + std::string("ANNO") + be32(70000) + zeros(70000) + "BMHD" +
                                        be32(20) + bmhd + "BODY" + be32(0);
    // A 1 x 1 frame first, then one of 60000 x 60000: every frame is checked.
    const std::string later_frame = "GIF89a" + le16(1) + le16(1) + zeros(3) + "," + zeros(4) + le16(1) +
                                    le16(1) + zeros(1) + std::string("\x02\x02\x44\x01\x00", 5) + "," +
                                    zeros(4) + le16(60000) + le16(60000) + zeros(1) +
                                    std::string("\x08\x00;", 3);
    // BMHD after a chunk of odd length and its pad byte.
    const std::string odd_iff_body =
        "ILBM" + std::string("ANNO") + be32(3) + zeros(4) + "BMHD" + be32(20) + bmhd + "BODY" + be32(0);
    return {
        {"frame.gif", gif_frame, 65535, 65535},
        {"later-frame.gif", later_frame, 60000, 60000},
        {"odd-chunk.iff", "FORM" + be32(static_cast<uint32_t>(odd_iff_body.size())) + odd_iff_body, 65535,
         65535},
        {"embedded.mng", mng, 40000, 40000},
        {"pixmap.pict", pict, 60000, 60000},
        {"padded.iff", "FORM" + be32(static_cast<uint32_t>(padded_iff_body.size())) + padded_iff_body, 65535,
         65535},
        {"strip.tif", tiff(100000, 100000, 100000), 100000, 100000},
        {"empty.tif", tiff(65000, 65000, 0), 65000, 65000},
        {"huge.pgm", "P5\n60000 60000\n255\n", 60000, 60000},
        {"huge.sgi", sgi, 65535, 65535},
        {"huge.iff", "FORM" + be32(static_cast<uint32_t>(iff_body.size())) + iff_body, 65535, 65535},
        {"huge.tga",
         zeros(2) + std::string("\x0b", 1) + zeros(9) + le16(65535) + le16(65535) +
             std::string("\x08\x00", 2),
         65535, 65535},
        {"huge.xbm", "#define x_width 60000\n#define x_height 60000\nstatic char x_bits[] = {\n0x00,", 60000,
         60000},
        {"huge.dds", dds, 60000, 60000},
        {"huge.pfm", "Pf\n60000 60000\n-1.0\n", 60000, 60000},
        {"huge.bmp", bmp, 60000, 60000},
        {"huge.gif", gif, 60000, 60000},
        {"huge.pcx", pcx, 60000, 60000},
        {"huge.ras", ras, 60000, 60000},
        {"huge.jpg", jpeg, 60000, 60000},
        // 32 bits each way: the product needs all of 64 bits.
        {"wide.jp2",
         std::string("\0\0\0\x0cjP  \r\n\x87\n", 12) + be32(8 + 8 + 22) + "jp2h" + be32(8 + 14) + "ihdr" +
             be32(0xFFFFFFFF) + be32(0xFFFFFFFF) + zeros(6),
         0xFFFFFFFF, 0xFFFFFFFF},
        // Width times height past 2^64: refused, not wrapped round to 0.
        {"wrapped.xbm", "#define x_width 4294967296\n#define x_height 4294967296\nstatic char x_bits[] = {\n",
         uint64_t{1} << 32, uint64_t{1} << 32},
    };
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(HostileInput, HugeDeclaredSizesAreRefusedBeforeDecoding) {
    scratch_directory dir;
    write_file(dir.path("filtered.tif"), "previous result");
    for (const hostile_file& file : huge_files()) {
        write_file(dir.path(file.name), file.bytes);
        const auto start = std::chrono::steady_clock::now();
        const run_result run = dir.run({file.name, "3"}, "timeout 30");
        EXPECT_LT(seconds_since(start), 2.0) << file.name;
        EXPECT_EQ(run.status, 1) << file.name << "\n" << run.out << run.err;
        // libtiff may warn about the header first.
        EXPECT_TRUE(run.err.ends_with("entrosplit: " + std::string(file.name) + ": " +
                                      std::to_string(file.width) + " x " + std::to_string(file.height) +
                                      " pixels is more than the limit of 1073741824 (--max-pixels)\n"))
            << file.name << "\n"
            << run.out << run.err;
        EXPECT_EQ(read_file(dir.path("filtered.tif")), "previous result") << file.name;
        std::filesystem::remove(dir.path(file.name));
    }
    // Also from standard input, and for every page with --all-pages.
    write_file(dir.path("strip.tif"), tiff(100000, 100000, 100000));
    const run_result piped = dir.run({"-", "3"}, "cat strip.tif |");
    EXPECT_TRUE(
        piped.err.ends_with("entrosplit: -: 100000 x 100000 pixels is more than the limit of 1073741824 "
                            "(--max-pixels)\n"))
        << piped.err;
    const run_result pages = dir.run({"--all-pages", "strip.tif", "3"});
    EXPECT_NE(
        pages.err.find("entrosplit: strip.tif: 100000 x 100000 pixels is more than the limit of 1073741824 "
                       "(--max-pixels)\n"),
        std::string::npos)
        << pages.err;
    EXPECT_EQ(pages.status, 1);
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"filtered.tif", "strip.tif"}));
}

// Decoders that would keep reading or seeking at the end of the input for
// ever are stopped, and the run ends as a failed load.
TEST(HostileInput, DecodersThatNeverEndAreEnded) {
    scratch_directory dir;
    const std::pair<const char*, std::string> files[] = {
        {"cut.xbm", "#define x_width 8\n#define x_height 8\nstatic char x_bits[] = {\n0x00, 0x00, 0x"},
        {"short.wbmp", std::string("\x00\x80", 2)},
        // TARGA, gray, run-length, 1279 x 32512 declared, no data.
        {"empty.tga", zeros(2) + std::string("\x0b", 1) + zeros(9) + le16(1279) + le16(32512) +
                          std::string("\x08\x00", 2)},
    };
    for (const auto& [name, bytes] : files) {
        write_file(dir.path(name), bytes);
        const auto start = std::chrono::steady_clock::now();
        const run_result run = dir.run({name, "3"}, "timeout 60");
        EXPECT_LT(seconds_since(start), 2.0) << name;
        EXPECT_EQ(run.status, 1) << name << "\n" << run.err;
        EXPECT_TRUE(run.out.ends_with("File \"" + std::string(name) + "\" not found.\n")) << name << "\n"
                                                                                          << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir.path("filtered.tif"))) << name;
    }
}

// Files whose pixels FreeImage's decoders would take from memory the file
// never filled, or write past their buffers: failed loads, whatever the
// pixel limit, with nothing of the earlier output touched.
TEST(HostileInput, DecoderOverrunsAreFailedLoads) {
    scratch_directory dir;
    write_file(dir.path("filtered.tif"), "earlier");
    for (const char* name :
         {"run-past-image.tga", "raw-past-image.tga", "cut-packet.tga", "cut-identifier.tga",
          "cut-colour-map.tga", "long-line.psd", "tall.ras", "wide.ras", "run-past-line.pct",
          "raw-past-line.pct", "big-colour-table.pct", "long-row-bytes.pct", "four-bits.pct",
          "sixteen-bits.pct", "one-bit-wide.pct", "cut-lines.pct"}) {
        write_file(dir.path(name),
                   read_file(std::string(ENTROSPLIT_SOURCE_DIR "/tests/cli/fixtures/damaged/") + name));
        for (const char* limit : {"1000000", "0"}) {
            const run_result run = dir.run({"--max-pixels", limit, name, "3"});
            EXPECT_EQ(run.status, 1) << name << " " << limit;
            EXPECT_EQ(run.out, "File \"" + std::string(name) + "\" not found.\n") << name << " " << limit;
            EXPECT_EQ(run.err, "") << name << " " << limit;
        }
    }
    EXPECT_EQ(read_file(dir.path("filtered.tif")), "earlier");
    // Packets that run on from one scan line into the next are the format's
    // own: 4 x 4 gray in runs of 6, 6 and 4.
    write_file(dir.path("across.tga"), zeros(2) + std::string("\x0b", 1) + zeros(9) + le16(4) + le16(4) +
                                           std::string("\x08\x00\x85\x10\x85\xf0\x83\x10", 8));
    EXPECT_EQ(dir.run({"across.tga", "1"}).status, 0);
    // A Sun raster of 65535 scan lines or columns is within the decoder's
    // counters, run-length coded (type 2) or not (type 1); a header the
    // file cuts short is not read.
    const auto ras = [](uint32_t width, uint32_t height, uint32_t depth, uint32_t type) {
        return be32(0x59A66A95) + be32(width) + be32(height) + be32(depth) + be32(0) + be32(type) + zeros(8);
    };
    std::string runs;
    for (int k = 0; k < 768; ++k) {
        runs += "\x80\xff\x40";
    }
    const struct {
        std::string bytes;
        int status;
    } rasters[] = {
        {ras(2, 65535, 8, 2) + runs, 0},
        {ras(65535, 1, 24, 2) + runs, 0},
        {ras(65535, 2, 1, 1) + zeros(2 * 8192), 0},
        {ras(2, 65536, 8, 1) + zeros(2 * 65536), 1},
        {ras(2, 2, 8, 1).substr(0, 31), 1},
    };
    for (const auto& r : rasters) {
        write_file(dir.path("page.ras"), r.bytes);
        const run_result run = dir.run({"-g", "--dpi", "300", "page.ras", "1"});
        EXPECT_EQ(run.status, r.status) << r.bytes.size();
        EXPECT_EQ(run.out, r.status == 0 ? "" : "File \"page.ras\" not found.\n") << r.bytes.size();
    }
    // PICT pixel maps as the format makes them, black (index 0) on the
    // left and white (1) on the right: 8 bits a pixel in a scan line padded
    // past the width, or stored unpacked (under 8 bytes); 1 and 2 bits.
    const struct {
        int width, pixel_size, row_bytes;
        std::string row;
        int black;
    } picts[] = {
        {14, 8, 16, std::string("\x04\xf9\x00\xf9\x01", 5), 8},
        {4, 8, 4, std::string("\x04\x00\x00\x01\x01", 5), 2},
        {64, 1, 8, std::string("\x04\xfd\x00\xfd\xff", 5), 32},
        {64, 2, 16, std::string("\x04\xf9\x00\xf9\x55", 5), 32},
    };
    // A picture of no pixels is left to its decoder, which says so.
    write_file(dir.path("vector.pct"), zeros(512) + be16(0) + be16(0) + be16(0) + be16(8) + be16(16) +
                                           std::string("\x00\x11\x02\xff\x0c\x00", 6) + zeros(24) +
                                           be16(0xFF));
    const run_result vector = dir.run({"vector.pct", "3"});
    EXPECT_EQ(vector.status, 1);
    EXPECT_EQ(vector.out,
              "\n*** PICT Format\nPICT contained only vector data! ***\nFile \"vector.pct\" not found.\n");
    for (const auto& p : picts) {
        const int height = 3;
        const std::string frame = be16(0) + be16(0) + be16(height) + be16(static_cast<unsigned>(p.width));
        const auto bits = static_cast<unsigned>(p.pixel_size);
        std::string data;
        for (int line = 0; line < height; ++line) {
            data += p.row;
        }
        data += zeros(data.size() % 2);
        write_file(dir.path("page.pct"),
                   zeros(512) + be16(0) + frame + std::string("\x00\x11\x02\xff\x0c\x00", 6) + zeros(24) +
                       be16(0x98) + be16(0x8000u | static_cast<unsigned>(p.row_bytes)) + frame + zeros(8) +
                       be32(0x480000) + be32(0x480000) + be16(0) + be16(bits) + be16(1) + be16(bits) +
                       zeros(12) + be32(0) + be16(0) + be16(1) + zeros(8) + be16(1) + std::string(6, '\xff') +
                       frame + frame + be16(0) + data + be16(0xFF));
        const run_result run = dir.run({"page.pct", "1"});
        EXPECT_EQ(run.status, 0) << p.width << " " << p.pixel_size;
        EXPECT_EQ(run.out, "") << p.width << " " << p.pixel_size;
        const bitmap_handle output(FreeImage_Load(FIF_TIFF, dir.path("filtered.tif").c_str(), 0));
        const std::string line = std::string(static_cast<size_t>(p.black), '#') +
                                 std::string(static_cast<size_t>(p.width - p.black), '.') + "/";
        EXPECT_EQ(output ? picture(output.get()) : "(none)", line + line + line)
            << p.width << " " << p.pixel_size;
    }
}

// Pages partly made up by the decoder are said, and still written.
TEST(HostileInput, MadeUpPagesAreSaid) {
    scratch_directory dir;
    for (const char* name :
         {"cut-pixels.ico", "cut-pixels.ras", "last-run-cut.ras", "too-small.pcx", "short-lines.psd"}) {
        write_file(dir.path(name),
                   read_file(std::string(ENTROSPLIT_SOURCE_DIR "/tests/cli/fixtures/damaged/") + name));
        const run_result run = dir.run({name, "3"});
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(run.err, "entrosplit: " + std::string(name) +
                               " is cut short; the decoder filled in the rest of the image\n")
            << name;
        EXPECT_TRUE(std::filesystem::exists(dir.path("filtered.tif"))) << name;
    }
    // PCX reads ahead, so its bound is the file's size: 4 x 2 pixels, one
    // plane of 4 bytes a line, fit in 8 bytes of data but not in 1.
    const std::string pcx_header = std::string("\x0a\x05\x01\x08", 4) + zeros(4) + le16(3) + le16(1) +
                                   zeros(53) + std::string("\x01", 1) + le16(4) + zeros(60);
    for (const auto& [data, too_small] :
         {std::pair{std::string(8, '\x10'), false}, {std::string(1, '\x10'), true}}) {
        const std::string bytes = pcx_header + data;
        input_source source;
        open_memory("page.pcx", std::vector<BYTE>(bytes.begin(), bytes.end()), source);
        EXPECT_EQ(smaller_than_declared_image(source, FIF_PCX), too_small) << data.size();
        EXPECT_FALSE(smaller_than_declared_image(source, FIF_BMP));
    }
    // A run-length Sun raster's scan lines are padded to even lengths and
    // come in runs of at most 256 bytes for three: 3 x 3 pixels at 8 bits,
    // 1 x 200 at 1 bit (200 lines of 1 byte and a pad byte), 100 x 1 at 24
    // bits, behind a colour map of 6 bytes.
    const auto ras = [](uint32_t width, uint32_t height, uint32_t depth, uint32_t map_type,
                        uint32_t map_length) {
        return be32(0x59A66A95) + be32(width) + be32(height) + be32(depth) + be32(0) + be32(2) +
               be32(map_type) + be32(map_length) + zeros(map_type == 0 ? 0 : 6);
    };
    const struct {
        std::string header;
        size_t fits, too_small;  // bytes of runs
    } rasters[] = {
        {ras(3, 3, 8, 0, 0), 3, 2},            // 12 bytes: one run
        {ras(1, 200, 1, 0, 0), 6, 5},          // 400 bytes: runs of 256 and 144
        {ras(100, 1, 24, 0, 0), 6, 5},         // 300 bytes: runs of 256 and 44
        {ras(3, 3, 8, 1, 7), 3, 2},            // a map of two whole entries
        {ras(3, 3, 8, 2, 6), 3, 2},            // a map read whole
        {ras(510, 1, 8, 0, 0), 3 + 3, 3 + 2},  // runs of 256 and 254
        {ras(257, 1, 8, 0, 0), 3 + 2, 3 + 1},  // a run of 256, then 2 bytes as they are
    };
    for (const auto& r : rasters) {
        for (const auto& [runs, too_small] : {std::pair{r.fits, false}, {r.too_small, true}}) {
            const std::string bytes = r.header + std::string(runs, '\x10');
            input_source source;
            open_memory("page.ras", std::vector<BYTE>(bytes.begin(), bytes.end()), source);
            EXPECT_EQ(smaller_than_declared_image(source, FIF_RAS), too_small) << bytes.size();
        }
    }
}

// The same file gives the same page whatever the heap held before: memory
// the decoder leaves unfilled comes out zero, not as the allocator had it.
TEST(HostileInput, PagesDoNotDependOnLeftoverMemory) {
    scratch_directory dir;
    write_file(dir.path("short-lines.psd"),
               read_file(ENTROSPLIT_SOURCE_DIR "/tests/cli/fixtures/damaged/short-lines.psd"));
    std::string first_page, first_err;
    for (const char* perturb : {"", "MALLOC_PERTURB_=85", "MALLOC_PERTURB_=170"}) {
        const run_result run = dir.run({"-v", "short-lines.psd", "3"}, std::string("env ") + perturb);
        ASSERT_EQ(run.status, 0) << perturb << run.err;
        const std::string page = read_file(dir.path("filtered.tif"));
        if (first_page.empty()) {
            first_page = page;
            first_err = run.err;
        }
        EXPECT_EQ(page, first_page) << perturb;
        EXPECT_EQ(run.err, first_err) << perturb;
    }
}

// A file whose size neither FreeImage's header-only load nor a reader of
// the program's can tell goes to the decoder, which says what it finds:
// cut GIF files, garbage named .gif.
TEST(HostileInput, FilesOfUnknownSizeGetTheDecodersOwnWords) {
    scratch_directory dir;
    save(FIF_GIF, make_random(40, 30, 3).get(), dir.path("whole.gif"));
    const std::string whole = read_file(dir.path("whole.gif"));
    const std::pair<std::string, const char*> files[] = {
        {"", "Invalid magic number"},
        {whole.substr(0, 1), "Invalid magic number"},
        {whole.substr(0, 8), "EOF reading Logical Screen Descriptor"},
        {whole.substr(0, 33), "EOF reading extension"},
        {whole.substr(0, 64), "EOF reading sub-block"},
        {std::string(100, '\x5a'), "Invalid magic number"},
    };
    for (const auto& [bytes, message] : files) {
        write_file(dir.path("cut.gif"), bytes);
        const run_result run = dir.run({"cut.gif", "3"});
        EXPECT_EQ(run.status, 1) << bytes.size();
        EXPECT_EQ(run.out,
                  "\n*** GIF Format\n" + std::string(message) + " ***\nFile \"cut.gif\" not found.\n")
            << bytes.size();
    }
}

// Decoded under a cap on memory that the pixel limit sets, such a file
// costs no more than an image within the limit: a Sun raster of a type
// FreeImage cannot read from its header alone, declaring 40000 x 40000,
// is refused its pixels at once.
TEST(HostileInput, FilesOfUnknownSizeAreDecodedUnderAMemoryCap) {
#ifdef ENTROSPLIT_SANITIZE
    GTEST_SKIP() << "AddressSanitizer's allocator ends the run itself when an allocation fails";
#endif
    scratch_directory dir;
    const std::string header = be32(0x59a66a95) + be32(40000) + be32(40000) + be32(8) + be32(0);
    write_file(dir.path("unknown-type.ras"), header + be32(7) + be32(0) + be32(0) + zeros(700));
    write_file(dir.path("bad-map.ras"), header + be32(1) + be32(1) + be32(768) + zeros(768));
    for (const char* name : {"unknown-type.ras", "bad-map.ras"}) {
        const run_result run = dir.run({"--max-pixels", "1000", name, "3"}, "prlimit --as=4000000000");
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.out,
                  "\n*** RAS Format\nDIB allocation failed, maybe caused by an invalid image size or by "
                  "a lack of memory ***\nFile \"" +
                      std::string(name) + "\" not found.\n")
            << name;
    }
    // The cap is for the decoding alone: the same file type at a size
    // within the limit decodes as before.
    write_file(dir.path("small.ras"), be32(0x59a66a95) + be32(20) + be32(20) + be32(8) + be32(400) + be32(1) +
                                          be32(0) + be32(0) + std::string(400, '\x40'));
    EXPECT_EQ(dir.run({"--max-pixels", "1000", "small.ras", "3"}).status, 0);
}

TEST(HostileInput, ImagesAtTheLimitAreProcessed) {
    scratch_directory dir;
    FreeImage_Save(FIF_PNG, make_random(40, 25, 6).get(), dir.path("page.png").c_str(), 0);
    EXPECT_EQ(dir.run({"--max-pixels", "1000", "page.png", "3"}).status, 0);
    // A GIF's frames at exactly the total limit, and one pixel over it.
    FIMULTIBITMAP* gif =
        FreeImage_OpenMultiBitmap(FIF_GIF, dir.path("frames.gif").c_str(), TRUE, FALSE, TRUE, 0);
    ASSERT_TRUE(gif);
    for (uint32_t k = 0; k < 3; ++k) {
        FreeImage_AppendPage(gif, make_random(10, 10, k).get());
    }
    FreeImage_CloseMultiBitmap(gif, 0);
    EXPECT_EQ(dir.run({"--all-pages", "--max-total-pixels", "300", "frames.gif", "3"}).status, 0);
    // A 10 x 10 24-bit BMP cut after its header decodes to 300 bytes: at a
    // limit of 300 it is decoded (and found cut short) before it is
    // refused as colour; below, it is refused from its header alone.
    write_file(dir.path("cut24.bmp"), "BM" + le32(374) + zeros(4) + le32(54) + le32(40) + le32(10) +
                                          le32(10) + le16(1) + le16(24) + zeros(24) + zeros(30));
    const std::string colour =
        "entrosplit: cut24.bmp is 24-bit colour; -g (--to-gray) converts it to 8-bit gray\n";
    for (const auto& [limit, err] :
         {std::pair{
              "300",
              "entrosplit: cut24.bmp is cut short; the decoder filled in the rest of the image\n" + colour},
          {"299", colour}}) {
        const run_result run = dir.run({"--max-pixels", limit, "cut24.bmp", "3"});
        EXPECT_EQ(run.status, 1) << limit;
        EXPECT_EQ(run.out, "Unsupported color mode.\n") << limit;
        EXPECT_EQ(run.err, err) << limit;
    }
    const run_result frames_over = dir.run({"--all-pages", "--max-total-pixels", "299", "frames.gif", "3"});
    EXPECT_EQ(frames_over.status, 1);
    EXPECT_EQ(frames_over.err,
              "entrosplit: frames.gif: 300 pixels in all pages is more than the limit of 299 for "
              "all pages (--max-total-pixels)\n");
    const run_result over = dir.run({"--max-pixels=999", "page.png", "3"});
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err,
              "entrosplit: page.png: 40 x 25 pixels is more than the limit of 999 (--max-pixels)\n");
    EXPECT_EQ(dir.run({"--max-pixels", "0", "page.png", "3"}).status, 0);
}

TEST(HostileInput, NotRegularFilesAndLongPaths) {
    scratch_directory dir;
    FreeImage_Save(FIF_PNG, make_random(40, 25, 6).get(), dir.path("page.png").c_str(), 0);
    // A FIFO is read once, like standard input.
    const run_result fifo = dir.run({"pipe.png", "3"}, "mkfifo pipe.png && (cat page.png > pipe.png &) &&");
    EXPECT_EQ(fifo.status, 0) << fifo.out << fifo.err;
    const run_result zero = dir.run({"/dev/zero", "3"}, "timeout 30");
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.err, "entrosplit: /dev/zero is more than 268435456 bytes\n");
    // Paths far beyond any fixed buffer, up to and past the system's limit.
    for (const size_t length : {size_t{476}, size_t{1000}, size_t{4095}, size_t{5000}}) {
        const std::string path = std::string(length - 4, 'a') + ".png";
        const run_result run = dir.run({path, "3"});
        EXPECT_EQ(run.status, 1) << length;
        EXPECT_EQ(run.out, "\n*** PNG Format\nFreeImage_Load: failed to open file " + path + " ***\nFile \"" +
                               path + "\" not found.\n")
            << length;
        EXPECT_EQ(run.err, "") << length;
    }
    const run_result slow = dir.run({"--timeout", "2", "pipe2.png", "3"}, "mkfifo pipe2.png &&");
    EXPECT_EQ(slow.status, 1);
    EXPECT_EQ(slow.err, "entrosplit: pipe2.png took more than 2 seconds (--timeout)\n");
}

}  // namespace
