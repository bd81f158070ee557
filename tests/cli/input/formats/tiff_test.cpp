// A TIFF's chain of directories, walked to its end, whichever way it ends.
#include "input/formats/tiff.h"
#include "run_binary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The directories the walk finds in these bytes, written to a file.
tiff_chain chain_of(const std::string& bytes) {
    scratch_directory dir;
    write_file(dir.path("input.tif"), bytes);
    input_source source;
    EXPECT_EQ(open_input(dir.path("input.tif").c_str(), source), open_result::opened);
    return tiff_directories(source);
}

void put32(std::string& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        bytes[at + static_cast<size_t>(k)] = static_cast<char>(value >> (8 * k));
    }
}

// A little-endian TIFF header and bare directories of no entries, chained
// as next says (index into the directories, or -1 for the end).
std::string bare_chain(const std::vector<int>& next) {
    std::string bytes("II*\0\x08\0\0\0", 8);
    for (size_t k = 0; k < next.size(); ++k) {
        bytes += std::string(6, '\0');  // no entries, then the next offset
        put32(bytes, 8 + 6 * k + 2, next[k] < 0 ? 0 : static_cast<uint32_t>(8 + 6 * next[k]));
    }
    return bytes;
}

TEST(Tiff, TheDirectoryWalkStopsAtTheEndOfAnyChain) {
    std::string next_past_end = bare_chain({-1});
    put32(next_past_end, 10, 1000);
    std::string too_many = bare_chain({-1});
    too_many[8] = '\x40';
    std::string entries_cut = bare_chain({1, -1});
    entries_cut[14] = '\x01';  // the second directory: one entry, which the file does not hold
    using enum tiff_chain_end;
    const struct {
        const char* what;
        std::string bytes;
        std::vector<uint64_t> directories;
        tiff_chain_end end;
    } cases[] = {
        {"a chain of three", bare_chain({1, 2, -1}), {8, 14, 20}, last},
        // Round again, or back to itself: each directory once, and no page lost.
        {"round again", bare_chain({1, 0}), {8, 14}, last},
        {"back to itself", bare_chain({0}), {8}, last},
        // A next offset past the end, or to a directory the file cuts
        // short: the page there is lost.
        {"next past the end", next_past_end, {8}, past_end},
        {"next exactly at the end", bare_chain({1, -1}).substr(0, 14), {8}, past_end},
        {"next cut in the count", bare_chain({1, -1}).substr(0, 15), {8}, cut_short},
        {"next with entries cut", entries_cut, {8}, cut_short},
        {"more entries than the file", too_many, {}, cut_short},
        // A link cut short reads as the last, as libtiff reads it.
        {"cut in the link", bare_chain({-1}).substr(0, 12), {8}, last},
        // Not a TIFF at all, or no directory.
        {"a GIF", "GIF89a", {}, last},
        {"no directory", std::string("II*\0\0\0\0\0", 8), {}, last},
        // Big-endian and BigTIFF headers.
        {"big-endian", std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14), {8}, last},
        {"BigTIFF", std::string("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16) + std::string(16, '\0'), {16}, last},
    };
    for (const auto& c : cases) {
        const tiff_chain chain = chain_of(c.bytes);
        EXPECT_EQ(chain.directories, c.directories) << c.what;
        EXPECT_EQ(chain.end, c.end) << c.what;
    }
}

}  // namespace
