// The table of formats: each format in it once, a format without a file
// of its own left to FreeImage alone, and which formats read ahead and
// which have pages, as the loading and the pages ask.
#include "input/formats/formats.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Formats, EachFormatOnceAndTheRestToFreeImage) {
    std::set<FREE_IMAGE_FORMAT> seen;
    for (const format_traits* traits : known_formats()) {
        EXPECT_TRUE(seen.insert(traits->format).second) << traits->format;
        EXPECT_EQ(&traits_of(traits->format), traits) << traits->format;
    }
    for (const FREE_IMAGE_FORMAT format : {FIF_PNG, FIF_BMP, FIF_WEBP, FIF_UNKNOWN}) {
        const format_traits& traits = traits_of(format);
        EXPECT_FALSE(traits.read_size || traits.directory_fits || traits.fits_decoder ||
                     traits.smaller_than_declared || traits.reads_ahead || traits.incomplete_is_cut_short ||
                     traits.decodes_slowly)
            << format;
        EXPECT_EQ(traits.pages, page_layout::single) << format;
    }
}

TEST(Formats, WhichReadAheadAndWhichHavePages) {
    const std::set<FREE_IMAGE_FORMAT> reading_ahead = {FIF_JPEG, FIF_J2K, FIF_JP2, FIF_PCX, FIF_TARGA};
    for (const format_traits* traits : known_formats()) {
        EXPECT_EQ(traits->reads_ahead, reading_ahead.count(traits->format) == 1) << traits->format;
        EXPECT_EQ(traits->frame_sizes != nullptr, traits->pages == page_layout::frames) << traits->format;
    }
    EXPECT_EQ(traits_of(FIF_TIFF).pages, page_layout::directories);
    EXPECT_EQ(traits_of(FIF_GIF).pages, page_layout::frames);
    EXPECT_EQ(traits_of(FIF_ICO).pages, page_layout::library);
    EXPECT_EQ(traits_of(FIF_PSD).pages, page_layout::single);
}

}  // namespace
