// The header readers of the formats FreeImage cannot read without their
// pixels, on real files of each format: whole, the size they declare; cut
// anywhere before it, no size or the right one, and never a read or seek
// past the end.
#include "input/declared_size.h"
#include "run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(DeclaredSize, HeaderReadersOnRealFiles) {
    const std::string folder = ENTROSPLIT_SOURCE_DIR "/tests/headers/";
    const struct {
        const char* file;
        bool (*reader)(input_source&, image_size&);
    } files[] = {
        {"page.gif", gif_size},   {"page.sgi", sgi_size}, {"page.dds", dds_size}, {"page.iff", iff_size},
        {"page.wbmp", wbmp_size}, {"page.xbm", xbm_size}, {"page.j2k", j2k_size}, {"page.jp2", jp2_size},
        {"page.pict", pict_size}, {"page.mng", mng_size},
    };
    for (const auto& f : files) {
        const std::string bytes = read_file(folder + f.file);
        input_source whole;
        open_memory(f.file, std::vector<BYTE>(bytes.begin(), bytes.end()), whole);
        image_size size;
        ASSERT_TRUE(f.reader(whole, size)) << f.file;
        EXPECT_EQ(size.width, 37u) << f.file;
        EXPECT_EQ(size.height, 23u) << f.file;
        // Cut anywhere before the size, a reader says it cannot tell.
        for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 600); ++cut) {
            input_source partial_input;
            open_memory(f.file, std::vector<BYTE>(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
                        partial_input);
            image_size partial;
            if (f.reader(partial_input, partial)) {
                EXPECT_TRUE(partial.width == 37 && partial.height == 23) << f.file << " cut at " << cut;
            }
            EXPECT_EQ(partial_input.reads_past_end + partial_input.seeks_past_end, 0u) << f.file;
        }
    }
}

}  // namespace
