// The single-image save: every format written with the same pixels, read
// back by FreeImage and by ImageMagick (PBM's inverted bits put back, PGM,
// PPM and PSD from samples), its resolution and metadata where the format
// holds them, and a descriptor it cannot write to failing the save.
#include "output/save_output.h"
#include "run_binary.h"
#include "test_bitmaps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// A square page (an icon's sides are equal) of 19 pixels a side, so that
// scan lines end inside a byte, at 300 dpi: black in its top left corner
// and along a line that no flip or inversion leaves alone.
constexpr int side = 19;
constexpr unsigned dots_per_meter_300 = 11811;

bool is_marked(int x, int row_from_top) {
    return (x < 7 && row_from_top < 4) || x == 2 * row_from_top;
}

bitmap_handle marked_page() {
    bitmap_handle page(FreeImage_Allocate(side, side, 1));
    RGBQUAD* palette = FreeImage_GetPalette(page.get());
    palette[0] = {0, 0, 0, 0};
    palette[1] = {255, 255, 255, 0};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            BYTE index = is_marked(x, side - 1 - y) ? 0 : 1;
            FreeImage_SetPixelIndex(page.get(), static_cast<unsigned>(x), static_cast<unsigned>(y), &index);
        }
    }
    FreeImage_SetDotsPerMeterX(page.get(), dots_per_meter_300);
    FreeImage_SetDotsPerMeterY(page.get(), dots_per_meter_300);
    return page;
}

// Rows top first, '#' black, '.' white, '/' after each.
std::string marked_picture() {
    std::string text;
    for (int row = 0; row < side; ++row) {
        for (int x = 0; x < side; ++x) {
            text += is_marked(x, row) ? '#' : '.';
        }
        text += '/';
    }
    return text;
}

// The picture as FreeImage reads it back, in the same form, and its
// resolution in dots per meter.
std::string picture_by_freeimage(const std::filesystem::path& path, unsigned& dots_per_meter) {
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) {
        format = FreeImage_GetFIFFromFilename(path.c_str());  // WBMP has no signature
    }
    // FreeImage's TIFF reader asks libtiff for EXIF tags a plain TIFF
    // lacks, and libtiff's default handler would print each.
    const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
    const bitmap_handle image(FreeImage_Load(format, path.c_str(), 0));
    TIFFSetErrorHandler(errors);
    if (!image) {
        return "(unreadable)";
    }
    dots_per_meter = FreeImage_GetDotsPerMeterX(image.get());
    const bitmap_handle gray(FreeImage_ConvertToGreyscale(image.get()));
    const int height = static_cast<int>(FreeImage_GetHeight(gray.get()));
    std::string text;
    for (int row = 0; row < height; ++row) {
        const BYTE* line = FreeImage_GetScanLine(gray.get(), height - 1 - row);
        for (unsigned x = 0; x < FreeImage_GetWidth(gray.get()); ++x) {
            text += line[x] < 128 ? '#' : '.';
        }
        text += '/';
    }
    return text;
}

std::string command_output(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    char buffer[4096];
    for (size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

// The picture as ImageMagick reads it back, in the same form.
std::string picture_by_imagemagick(const std::filesystem::path& path) {
    const std::string samples = command_output("convert '" + path.string() + "' -depth 8 gray:- 2>/dev/null");
    if (samples.size() != side * side) {
        return "(unreadable)";
    }
    std::string text;
    for (size_t k = 0; k < samples.size(); ++k) {
        text += static_cast<unsigned char>(samples[k]) < 128 ? '#' : '.';
        if (k % side == side - 1) {
            text += '/';
        }
    }
    return text;
}

struct written_format {
    FREE_IMAGE_FORMAT format;
    const char* extension;
    std::string_view signature;  // the file's first bytes
    bool holds_resolution;
    bool holds_xmp;
};

// Every format FreeImage writes at 1 bit, but JPEG XR, which is refused;
// the XMP packet is kept where FreeImage's writer keeps one.
const written_format written_formats[] = {
    {FIF_TIFF, "tif", "II"sv, true, true},        {FIF_PNG, "png", "\x89PNG"sv, true, true},
    {FIF_BMP, "bmp", "BM"sv, true, false},        {FIF_PBM, "pbm", "P4"sv, false, false},
    {FIF_PBMRAW, "pbm", "P4"sv, false, false},    {FIF_PGM, "pgm", "P5"sv, false, false},
    {FIF_PGMRAW, "pgm", "P5"sv, false, false},    {FIF_PPM, "ppm", "P6"sv, false, false},
    {FIF_PPMRAW, "ppm", "P6"sv, false, false},    {FIF_GIF, "gif", "GIF89a"sv, false, false},
    {FIF_ICO, "ico", "\0\0\1\0"sv, false, false}, {FIF_WBMP, "wbmp", "\0\0"sv, false, false},
    {FIF_PSD, "psd", "8BPS"sv, true, true},
};

// save_output in a child process of its own, as the program saves: the
// heap FreeImage's PSD writer keeps (228 bytes a save) goes with the child.
bool saved_in_child(FREE_IMAGE_FORMAT format, FIBITMAP* page, int descriptor, const page_metadata& metadata) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(save_output(format, page, descriptor, 0, metadata) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SaveOutput, EveryFormatReadsBackAsThePage) {
    const scratch_directory dir;
    const bitmap_handle page = marked_page();
    const std::string stored = picture(page.get());
    page_metadata metadata;
    metadata.texts.push_back({TIFFTAG_SOFTWARE, "scanner"});
    metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    for (const written_format& written : written_formats) {
        const char* name = FreeImage_GetFormatFromFIF(written.format);
        const std::filesystem::path path = dir.path(std::string("out-") + name + "." + written.extension);
        const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(descriptor, 0);
        const bool saved = written.format == FIF_PSD
                               ? saved_in_child(written.format, page.get(), descriptor, metadata)
                               : save_output(written.format, page.get(), descriptor, 0, metadata);
        EXPECT_TRUE(saved) << name;
        close(descriptor);
        EXPECT_EQ(picture(page.get()), stored) << name;  // put back as it was
        const std::string bytes = read_file(path);
        EXPECT_EQ(bytes.substr(0, written.signature.size()), written.signature) << name;
        EXPECT_EQ(bytes.find(metadata.xmp) != std::string::npos, written.holds_xmp) << name;
        unsigned dots_per_meter = 0;
        EXPECT_EQ(picture_by_freeimage(path, dots_per_meter), marked_picture()) << name;
        EXPECT_EQ(picture_by_imagemagick(path), marked_picture()) << name;
        if (written.holds_resolution) {
            EXPECT_EQ(dots_per_meter, dots_per_meter_300) << name;
            EXPECT_EQ(command_output("identify -units PixelsPerInch -format '%x %y' '" + path.string() + "'"),
                      "300 300")
                << name;
        }
    }
    // The TIFF keeps the text tags FreeImage's writer would leave out.
    TIFF* tiff = TIFFOpen(dir.path("out-TIFF.tif").c_str(), "r");
    ASSERT_TRUE(tiff);
    const char* software = nullptr;
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SOFTWARE, &software) && std::string(software) == "scanner");
    TIFFClose(tiff);
}

// A format FreeImage comes to write at 1 bit is in the table above, or
// refused.
TEST(SaveOutput, EveryFormatWrittenAtOneBitIsCheckedOrRefused) {
    for (int k = 0; k < FreeImage_GetFIFCount(); ++k) {
        const auto format = static_cast<FREE_IMAGE_FORMAT>(k);
        if (!FreeImage_FIFSupportsWriting(format) || !FreeImage_FIFSupportsExportBPP(format, 1)) {
            continue;
        }
        const bool checked =
            std::any_of(std::begin(written_formats), std::end(written_formats),
                        [format](const written_format& written) { return written.format == format; });
        EXPECT_NE(checked, unwritable_format_reason(format) != nullptr) << FreeImage_GetFormatFromFIF(format);
    }
}

TEST(SaveOutput, AnIconIsSquareFrom16To256PixelsASide) {
    EXPECT_TRUE(holds_page_size(FIF_ICO, 16, 16));
    EXPECT_TRUE(holds_page_size(FIF_ICO, 256, 256));
    EXPECT_FALSE(holds_page_size(FIF_ICO, 15, 15));
    EXPECT_FALSE(holds_page_size(FIF_ICO, 257, 257));
    EXPECT_FALSE(holds_page_size(FIF_ICO, 32, 16));
    EXPECT_TRUE(holds_page_size(FIF_TIFF, 32, 16));
}

TEST(SaveOutput, ADescriptorItCannotWriteFailsTheSave) {
    const scratch_directory dir;
    const bitmap_handle page = marked_page();
    EXPECT_FALSE(save_output(FIF_TIFF, page.get(), -1, 0, {}));
    write_file(dir.path("read-only"), "");
    const int descriptor = open(dir.path("read-only").c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    EXPECT_FALSE(save_output(FIF_PNG, page.get(), descriptor, 0, {}));
    EXPECT_NE(errno, 0);
    close(descriptor);
    const int full = open("/dev/full", O_RDWR);
    ASSERT_GE(full, 0);
    EXPECT_FALSE(save_output(FIF_TIFF, page.get(), full, 0, {}));
    EXPECT_NE(errno, 0);
    close(full);
}

}  // namespace
