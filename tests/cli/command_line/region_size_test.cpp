/*
 * Checks that parse_region_size reads a leading decimal integer, skipping white space before it
 * and ignoring what follows, and wraps values modulo 2^32 into int32_t.
 */
#include "region_size.h"

#include <gtest/gtest.h>

namespace {

TEST(RegionSize, ParsesLikeAtoiWithWrapAround) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"3", 3},
        {" 5x", 5},
        {"\t\n\v\f\r 12", 12},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"", 0},
        {"abc", 0},
        {"+ 5", 0},
        {"- 5", 0},
        {"--5", 0},
        {"4294967299", 3},                // 2^32 + 3 wraps to 3
        {"2147483648", -2147483647 - 1},  // 2^31 wraps to -2^31
        {"-2147483648", -2147483647 - 1},
        {"4294967295", -1},
        {"65536", 65536},
        {"12 34", 12},
    };
    for (const auto& c : cases) {
        // The quotes make empty text and white space visible in a failure message.
        EXPECT_EQ(parse_region_size(c.text), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
