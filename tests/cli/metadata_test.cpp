// What the output keeps of the input beyond its pixels: orientation and
// descriptive metadata, read back with libtiff and with ImageMagick.
#include "run_binary.h"
#include "test_bitmaps.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 24 x 16 pixels in blocks of 8 x 8, each of its own gray level: no two of
// the eight orientations look alike, and JPEG keeps flat blocks exactly.
bitmap_handle blocks() {
    const uint8_t levels[2][3] = {{20, 90, 160}, {230, 130, 50}};
    std::vector<uint8_t> pixels;
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 24; ++column) {
            pixels.push_back(levels[row / 8][column / 8]);
        }
    }
    return make_gray(24, 16, pixels);
}

struct tiff_text {
    uint32_t tag;
    const char* text;
};

// An 8-bit gray TIFF of the page with the given orientation and tags, and
// what describes its pixels only: an ICC profile.
void write_tiff(const std::filesystem::path& path, FIBITMAP* page, uint16_t orientation,
                const std::vector<tiff_text>& texts, const std::string& xmp = "",
                const std::vector<uint8_t>& iptc = {}) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tiff);
    const uint32_t width = FreeImage_GetWidth(page);
    const uint32_t height = FreeImage_GetHeight(page);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    const char icc[] = "not really a profile";
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(sizeof icc), icc);
    for (const auto& [tag, text] : texts) {
        TIFFSetField(tiff, tag, text);
    }
    if (!xmp.empty()) {
        TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(xmp.size()), xmp.data());
    }
    if (!iptc.empty()) {
        TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(iptc.size()), iptc.data());
    }
    for (uint32_t row = 0; row < height; ++row) {
        TIFFWriteScanline(tiff, FreeImage_GetScanLine(page, static_cast<int>(height - 1 - row)), row, 0);
    }
    TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
}

void append16(std::string& bytes, unsigned value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
}

void append32(std::string& bytes, unsigned value) {
    append16(bytes, value & 0xFFFF);
    append16(bytes, value >> 16);
}

// A JPEG of the page whose EXIF says the orientation and the artist.
void write_jpeg(const std::filesystem::path& path, FIBITMAP* page, uint16_t orientation, const char* artist) {
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, page, path.c_str(), JPEG_QUALITYSUPERB));
    // A little-endian TIFF directory of two entries, the text after it.
    std::string exif = "II*";
    exif.push_back('\0');
    append32(exif, 8);
    append16(exif, 2);
    append16(exif, 0x0112);
    append16(exif, 3);
    append32(exif, 1);
    append32(exif, orientation);
    append16(exif, 0x013B);
    append16(exif, 2);
    append32(exif, static_cast<unsigned>(std::strlen(artist) + 1));
    append32(exif, 8 + 2 + 2 * 12 + 4);
    append32(exif, 0);
    exif.append(artist, std::strlen(artist) + 1);
    exif.insert(0, std::string("Exif\0\0", 6));
    std::string segment = "\xFF\xE1";
    segment.push_back(static_cast<char>((exif.size() + 2) >> 8));
    segment.push_back(static_cast<char>((exif.size() + 2) & 0xFF));
    std::string file = read_file(path);
    file.insert(2, segment + exif);
    write_file(path, file);
}

// One TIFF tag of an output's page, as text; "" when it is not there.
std::string tiff_tag(const std::filesystem::path& path, uint32_t tag, int page = 0) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        return "(no file)";
    }
    std::string value;
    if (TIFFSetDirectory(tiff, static_cast<tdir_t>(page))) {
        if (tag == TIFFTAG_ORIENTATION) {
            uint16_t orientation = 0;
            value = TIFFGetField(tiff, tag, &orientation) == 1 ? std::to_string(orientation) : "";
        } else if (tag == TIFFTAG_XMLPACKET || tag == TIFFTAG_ICCPROFILE || tag == TIFFTAG_RICHTIFFIPTC) {
            uint32_t count = 0;
            const char* data = nullptr;
            if (TIFFGetField(tiff, tag, &count, &data) == 1) {
                value.assign(data, count);
            }
        } else {
            const char* text = nullptr;
            value = TIFFGetField(tiff, tag, &text) == 1 ? text : "";
        }
    }
    TIFFClose(tiff);
    return value;
}

std::string decoded(const std::filesystem::path& path) {
    const bitmap_handle image(FreeImage_Load(FIF_TIFF, path.c_str(), 0));
    return image ? picture(image.get()) : "(no image)";
}

std::string command_output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            text.append(buffer, got);
        }
        pclose(pipe);
    }
    return text;
}

// Every orientation of a TIFF and of a JPEG: kept as a tag by default, and
// with --auto-orient the very pixels ImageMagick's -auto-orient gives.
TEST(Metadata, OrientationKeptOrTurnedUprightAsImageMagickDoes) {
    const bitmap_handle page = blocks();
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        for (const std::string input : {"in.tif", "in.jpg"}) {
            scratch_directory dir;
            if (input == "in.tif") {
                write_tiff(dir.path(input), page.get(), orientation, {});
            } else {
                write_jpeg(dir.path(input), page.get(), orientation, "Ann");
            }
            const std::string where = input + " orientation " + std::to_string(orientation);
            ASSERT_EQ(std::system(("cd '" + dir.work().string() + "' && /usr/bin/convert " + input +
                                   " -auto-orient upright.pgm")
                                      .c_str()),
                      0);
            ASSERT_EQ(dir.run({"--dpi", "300", "-o", "expected.tif", "upright.pgm", "3"}).status, 0) << where;

            const run_result turned = dir.run({"--auto-orient", "-o", "turned.tif", input, "3"});
            EXPECT_EQ(turned.status, 0) << where << turned.err;
            EXPECT_EQ(decoded(dir.path("turned.tif")), decoded(dir.path("expected.tif"))) << where;
            // FreeImage's writer says 1 of its own.
            EXPECT_EQ(tiff_tag(dir.path("turned.tif"), TIFFTAG_ORIENTATION), "1") << where;
            // The pages' own writer says what the page's metadata says:
            // upright, or nothing for a page that was.
            const run_result pages = dir.run({"--all-pages", "--auto-orient", "-o", "pages.tif", input, "3"});
            EXPECT_EQ(pages.status, 0) << where << pages.err;
            EXPECT_EQ(decoded(dir.path("pages.tif")), decoded(dir.path("expected.tif"))) << where;
            EXPECT_EQ(tiff_tag(dir.path("pages.tif"), TIFFTAG_ORIENTATION), orientation == 1 ? "" : "1")
                << where;

            const run_result kept = dir.run({"-o", "kept.tif", input, "3"});
            EXPECT_EQ(kept.status, 0) << where;
            EXPECT_EQ(tiff_tag(dir.path("kept.tif"), TIFFTAG_ORIENTATION), std::to_string(orientation))
                << where;
            const bitmap_handle raw(FreeImage_Load(FIF_TIFF, dir.path("kept.tif").c_str(), 0));
            ASSERT_TRUE(raw);
            EXPECT_EQ(FreeImage_GetWidth(raw.get()), 24u) << where;
            if (orientation != 1) {
                EXPECT_EQ(command_output("/usr/bin/identify -format '%[orientation]' '" +
                                         dir.path("kept.tif").string() + "'"),
                          command_output("/usr/bin/identify -format '%[orientation]' '" +
                                         dir.path(input).string() + "'"))
                    << where;
            }
        }
    }
}

TEST(Metadata, DescriptiveTagsXmpAndIptcKeptPixelDescriptionsNot) {
    scratch_directory dir;
    const bitmap_handle page = blocks();
    const std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    // One IPTC record: 2:80, the by-line.
    const std::vector<uint8_t> iptc = {0x1C, 0x02, 80, 0, 3, 'A', 'n', 'n'};
    const std::vector<tiff_text> texts = {{TIFFTAG_ARTIST, "Ann Artist"},
                                          {TIFFTAG_COPYRIGHT, "(c) 2026 Ann"},
                                          {TIFFTAG_IMAGEDESCRIPTION, "Page 7 of the ledger"},
                                          {TIFFTAG_DATETIME, "2026:12:01 10:00:00"},
                                          {TIFFTAG_MAKE, "ScanCo"},
                                          {TIFFTAG_MODEL, "S1"}};
    write_tiff(dir.path("in.tif"), page.get(), 1, texts, xmp, iptc);
    ASSERT_EQ(dir.run({"--dpi", "300", "-o", "out.tif", "in.tif", "15"}).status, 0);
    for (const auto& [tag, text] : texts) {
        EXPECT_EQ(tiff_tag(dir.path("out.tif"), tag), text) << tag;
    }
    EXPECT_EQ(tiff_tag(dir.path("out.tif"), TIFFTAG_XMLPACKET), xmp);
    EXPECT_EQ(tiff_tag(dir.path("out.tif"), TIFFTAG_RICHTIFFIPTC), std::string(iptc.begin(), iptc.end()));
    EXPECT_EQ(tiff_tag(dir.path("out.tif"), TIFFTAG_ICCPROFILE), "");
    const std::string verbose =
        command_output("/usr/bin/identify -verbose '" + dir.path("out.tif").string() + "' 2>&1");
    for (const char* shown : {"tiff:artist: Ann Artist", "tiff:copyright: (c) 2026 Ann",
                              "comment: Page 7 of the ledger", "Profile-xmp", "Profile-iptc"}) {
        EXPECT_NE(verbose.find(shown), std::string::npos) << shown << "\n" << verbose;
    }
    EXPECT_EQ(verbose.find("Profile-icc"), std::string::npos);
    // The pixels are what they are without the metadata.
    write_tiff(dir.path("bare.tif"), page.get(), 1, {});
    ASSERT_EQ(dir.run({"--dpi", "300", "-o", "bare-out.tif", "bare.tif", "15"}).status, 0);
    EXPECT_EQ(decoded(dir.path("out.tif")), decoded(dir.path("bare-out.tif")));

    // --strip writes none of it.
    ASSERT_EQ(dir.run({"--strip", "--dpi", "300", "-o", "stripped.tif", "in.tif", "15"}).status, 0);
    for (const int tag : {TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT, TIFFTAG_XMLPACKET, TIFFTAG_RICHTIFFIPTC}) {
        EXPECT_EQ(tiff_tag(dir.path("stripped.tif"), static_cast<uint32_t>(tag)), "") << tag;
    }

    // A JPEG's EXIF artist.
    write_jpeg(dir.path("photo.jpg"), page.get(), 1, "Bo Photographer");
    ASSERT_EQ(dir.run({"-o", "photo.tif", "photo.jpg", "15"}).status, 0);
    EXPECT_EQ(tiff_tag(dir.path("photo.tif"), TIFFTAG_ARTIST), "Bo Photographer");
}

TEST(Metadata, EveryPageKeepsItsOwn) {
    scratch_directory dir;
    const bitmap_handle page = blocks();
    write_tiff(dir.path("one.tif"), page.get(), 6, {{TIFFTAG_IMAGEDESCRIPTION, "first"}});
    write_tiff(dir.path("two.tif"), page.get(), 1, {{TIFFTAG_IMAGEDESCRIPTION, "second"}});
    // Two pages in one file, as FreeImage appends them would lose the tags:
    // libtiff's own copy keeps them.
    ASSERT_EQ(std::system(("cd '" + dir.work().string() + "' && /usr/bin/convert one.tif two.tif -define " +
                           "tiff:preserve-compression=true book.tif")
                              .c_str()),
              0);
    const run_result run = dir.run({"--all-pages", "--dpi", "300", "-o", "out.tif", "book.tif", "15"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(tiff_tag(dir.path("out.tif"), TIFFTAG_IMAGEDESCRIPTION, 0), "first");
    EXPECT_EQ(tiff_tag(dir.path("out.tif"), TIFFTAG_ORIENTATION, 0), "6");
    EXPECT_EQ(tiff_tag(dir.path("out.tif"), TIFFTAG_IMAGEDESCRIPTION, 1), "second");
    EXPECT_EQ(tiff_tag(dir.path("out.tif"), TIFFTAG_ORIENTATION, 1), "");
}

}  // namespace

namespace {

// A resolution of 0 is none: the output says 72 dpi, and a line says so,
// as for an input that states none at all.
TEST(Metadata, AResolutionOfZeroIsNone) {
    scratch_directory dir;
    const bitmap_handle page = blocks();
    FreeImage_SetDotsPerMeterX(page.get(), 11811);
    FreeImage_SetDotsPerMeterY(page.get(), 11811);
    save(FIF_JPEG, page.get(), dir.path("stated.jpg"));
    // The same JFIF segment with its X density cleared.
    std::string jpeg = read_file(dir.path("stated.jpg"));
    const size_t jfif = jpeg.find("JFIF");
    ASSERT_NE(jfif, std::string::npos);
    jpeg[jfif + 8] = jpeg[jfif + 9] = '\0';
    write_file(dir.path("x-zero.jpg"), jpeg);
    // Its pixel map's resolution is 0.
    write_file(dir.path("page.pict"), read_file(ENTROSPLIT_SOURCE_DIR "/tests/headers/page.pict"));
    const std::pair<const char*, bool> inputs[] = {
        {"stated.jpg", false}, {"x-zero.jpg", true}, {"page.pict", true}};
    for (const auto& [name, said] : inputs) {
        const run_result run = dir.run({"-g", "-o", "out.tif", name, "3"});
        EXPECT_EQ(run.status, 0) << name << run.err;
        EXPECT_EQ(run.err, said ? "entrosplit: " + std::string(name) +
                                      " has no resolution; the output says 72 dpi (--dpi N sets it)\n"
                                : "")
            << name;
    }
}

}  // namespace

namespace {

// --strip keeps no metadata, but the input's lack of a resolution is still
// said: the output's 72 dpi is made up all the same.
TEST(Metadata, StripStillSaysThereWasNoResolution) {
    scratch_directory dir;
    save(FIF_PGMRAW, blocks().get(), dir.path("page.pgm"));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--strip"}, {"--strip", "--all-pages"}}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"-o", "out.tif", "page.pgm", "3"});
        const run_result run = dir.run(arguments);
        EXPECT_EQ(run.status, 0) << options.back();
        EXPECT_EQ(run.err,
                  "entrosplit: page.pgm has no resolution; the output says 72 dpi (--dpi N sets it)\n")
            << options.back();
    }
}

}  // namespace
