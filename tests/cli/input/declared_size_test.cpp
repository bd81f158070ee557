// The header readers of the formats FreeImage cannot read without their
// pixels, on real files of each format: whole, the size they declare; cut
// anywhere before it, no size or the right one, and never a read or seek
// past the end. Then the bounds that tell a file too small for the image
// it declares, on files made in memory.
#include "input/declared_size.h"
#include "input/formats/formats.h"
#include "run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string le16(unsigned value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF)};
}
std::string be16(unsigned value) {
    return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}
std::string be32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xFF),
            static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}

bool smaller_than_declared(const std::string& bytes, FREE_IMAGE_FORMAT format) {
    input_source source;
    open_memory("page", std::vector<BYTE>(bytes.begin(), bytes.end()), source);
    return smaller_than_declared_image(source, format);
}

TEST(DeclaredSize, HeaderReadersOnRealFiles) {
    const std::string folder = ENTROSPLIT_SOURCE_DIR "/tests/headers/";
    const struct {
        const char* file;
        FREE_IMAGE_FORMAT format;
    } files[] = {
        {"page.gif", FIF_GIF},   {"page.sgi", FIF_SGI}, {"page.dds", FIF_DDS}, {"page.iff", FIF_IFF},
        {"page.wbmp", FIF_WBMP}, {"page.xbm", FIF_XBM}, {"page.j2k", FIF_J2K}, {"page.jp2", FIF_JP2},
        {"page.pict", FIF_PICT}, {"page.mng", FIF_MNG},
    };
    for (const auto& f : files) {
        const auto reader = traits_of(f.format).read_size;
        ASSERT_NE(reader, nullptr) << f.file;
        const std::string bytes = read_file(folder + f.file);
        input_source whole;
        open_memory(f.file, std::vector<BYTE>(bytes.begin(), bytes.end()), whole);
        image_size size;
        ASSERT_TRUE(reader(whole, size)) << f.file;
        EXPECT_EQ(size.width, 37u) << f.file;
        EXPECT_EQ(size.height, 23u) << f.file;
        // Cut anywhere before the size, a reader says it cannot tell.
        for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 600); ++cut) {
            input_source partial_input;
            open_memory(f.file, std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
                        partial_input);
            image_size partial;
            if (reader(partial_input, partial)) {
                EXPECT_TRUE(partial.width == 37 && partial.height == 23) << f.file << " cut at " << cut;
            }
            EXPECT_EQ(partial_input.past_end.reads + partial_input.past_end.seeks, 0u) << f.file;
        }
    }
}

// Files made in memory whose size lies past a structure the readers must
// follow as their formats lay it out, each 37 x 23.
TEST(DeclaredSize, HeaderReadersFollowEachFormatsLayout) {
    // A PNG chunk: length, type, data, CRC (not checked), never padded.
    const auto chunk = [](const char* type, const std::string& data) {
        return be32(static_cast<uint32_t>(data.size())) + type + data + std::string(4, '\0');
    };
    const std::string mng =
        std::string("\x8aMNG\r\n\x1a\n", 8) + chunk("MHDR", be32(1000) + be32(1000) + std::string(20, '\0')) +
        chunk("tEXt", std::string("a\0bcd", 5)) +
        chunk("IHDR", be32(37) + be32(23) + std::string("\x08\0\0\0\0", 5)) + chunk("MEND", "");
    // SOC, SIZ: the image is the reference grid less its offset.
    const std::string j2k = be16(0xFF4F) + be16(0xFF51) + be16(41) + be16(0) + be32(100) + be32(80) +
                            be32(63) + be32(57) + std::string(24, '\0');
    // A version 2 PICT whose pixels are a QuickTime JPEG, its stream's
    // Huffman table (DHT, the standard luminance DC one) before its frame
    // header (SOF0).
    const std::string dht = std::string("\0\0\1\5\1\1\1\1\1\1\0\0\0\0\0\0\0", 17) +
                            std::string("\0\1\2\3\4\5\6\7\x08\x09\x0a\x0b", 12);
    const std::string jpeg = be16(0xFFD8) + be16(0xFFC4) + be16(static_cast<unsigned>(2 + dht.size())) + dht +
                             be16(0xFFC0) + be16(11) + "\x08" + be16(23) + be16(37) +
                             std::string("\1\1\x11\0", 4) + be16(0xFFD9);
    const std::string quicktime = std::string(68, '\0') + jpeg;
    const std::string pict = std::string(512, '\0') + be16(0) + be16(0) + be16(0) + be16(23) + be16(37) +
                             be16(0x0011) + be16(0x02FF) + be16(0x0C00) + std::string(24, '\0') +
                             be16(0x8200) + be32(static_cast<uint32_t>(quicktime.size())) + quicktime +
                             be16(0x00FF);
    const struct {
        const char* what;
        std::string bytes;
        FREE_IMAGE_FORMAT format;
    } files[] = {
        {"MNG: an odd-length chunk before the embedded image", mng, FIF_MNG},
        {"J2K: an image offset in its grid", j2k, FIF_J2K},
        {"PICT: a QuickTime JPEG's Huffman table before its frame", pict, FIF_PICT},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        input_source source;
        open_memory("page", std::vector<BYTE>(f.bytes.begin(), f.bytes.end()), source);
        image_size size;
        ASSERT_TRUE(traits_of(f.format).read_size(source, size));
        EXPECT_EQ(size.width, 37u);
        EXPECT_EQ(size.height, 23u);
    }
}

// A file that ends before the image its header declares is one whose
// decoder made up the rest. PCX reads ahead, so its scan lines are
// followed: 4 x 2 pixels, one plane of 4 bytes a line, fit in 8 bytes of
// data but not in 1 or 7; at 8 bits a pixel the palette must follow them;
// other formats are not judged.
TEST(DeclaredSize, PcxSmallerThanItsImage) {
    const std::string header = std::string("\x0a\x05\x01\x08", 4) + std::string(4, '\0') + le16(3) + le16(1) +
                               std::string(53, '\0') + std::string("\x01", 1) + le16(4) +
                               std::string(60, '\0');
    const std::string palette = "\x0c" + std::string(768, '\x20');
    // Bytes of pixels (each its own run), then the palette or not.
    const struct {
        size_t data;
        bool with_palette;
        bool too_small;
    } cases[] = {{8, true, false}, {12, true, false}, {1, true, true}, {7, true, true}, {8, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data << (c.with_palette ? " and the palette" : ""));
        const std::string bytes = header + std::string(c.data, '\x10') + (c.with_palette ? palette : "");
        EXPECT_EQ(smaller_than_declared(bytes, FIF_PCX), c.too_small);
        EXPECT_FALSE(smaller_than_declared(bytes, FIF_BMP));
    }
}

// A run-length Sun raster's scan lines are padded to even lengths and come
// in runs of at most 256 bytes for three: the fewest bytes of runs that
// hold each image, and one fewer.
TEST(DeclaredSize, SunRasterRunsSmallerThanTheirImage) {
    const auto ras = [](uint32_t width, uint32_t height, uint32_t depth, uint32_t map_type,
                        uint32_t map_length) {
        return be32(0x59A66A95) + be32(width) + be32(height) + be32(depth) + be32(0) + be32(2) +
               be32(map_type) + be32(map_length) + std::string(map_type == 0 ? 0 : 6, '\0');
    };
    const struct {
        const char* what;
        std::string header;
        size_t fits, too_small;  // bytes of runs
    } rasters[] = {
        {"3 x 3 at 8 bits: 12 bytes, one run", ras(3, 3, 8, 0, 0), 3, 2},
        {"1 x 200 at 1 bit: 400 bytes, runs of 256 and 144", ras(1, 200, 1, 0, 0), 6, 5},
        {"100 x 1 at 24 bits: 300 bytes, runs of 256 and 44", ras(100, 1, 24, 0, 0), 6, 5},
        {"a map of two whole entries", ras(3, 3, 8, 1, 7), 3, 2},
        {"a map read whole", ras(3, 3, 8, 2, 6), 3, 2},
        {"510 x 1: runs of 256 and 254", ras(510, 1, 8, 0, 0), 3 + 3, 3 + 2},
        {"257 x 1: a run of 256, then 2 bytes as they are", ras(257, 1, 8, 0, 0), 3 + 2, 3 + 1},
    };
    for (const auto& r : rasters) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(smaller_than_declared(r.header + std::string(r.fits, '\x10'), FIF_RAS));
        EXPECT_TRUE(smaller_than_declared(r.header + std::string(r.too_small, '\x10'), FIF_RAS));
    }
}

}  // namespace
