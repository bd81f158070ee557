// The input callbacks that FreeImage reads through: what they hand over at
// and past the end of the input, what they count there, and where they stop
// a decoder, for a regular file, buffered standard input and memory alike.
#include "input/input_source.h"
#include "run_binary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string content = "0123456789";

// Instead of ending the process: the sources the action was called for.
std::vector<const input_source*> runaways;

void record_runaway(const input_source& source) {
    runaways.push_back(&source);
}

struct kind_of_input {
    const char* name;
    void (*open)(const scratch_directory& dir, input_source& source);
};

void open_regular_file(const scratch_directory& dir, input_source& source) {
    static std::string path;
    path = dir.path("input").string();
    write_file(path, content);
    source.past_end.runaway_action = record_runaway;
    ASSERT_EQ(open_input(path.c_str(), source), open_result::opened);
    ASSERT_NE(source.file, nullptr);
}

// The same, mapped, as runs through every page read it.
void open_mapped_file(const scratch_directory& dir, input_source& source) {
    static std::string path;
    path = dir.path("mapped").string();
    write_file(path, content);
    source.past_end.runaway_action = record_runaway;
    source.map_regular_file = true;
    ASSERT_EQ(open_input(path.c_str(), source), open_result::opened);
    ASSERT_NE(source.mapped, nullptr);
}

// "-" with standard input a pipe that holds the content.
void open_standard_input(const scratch_directory&, input_source& source) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(ends[1]);
    const int saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    source.past_end.runaway_action = record_runaway;
    const open_result opened = open_input("-", source);
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_EQ(opened, open_result::opened);
    ASSERT_EQ(source.file, nullptr);
}

void open_in_memory(const scratch_directory&, input_source& source) {
    source.past_end.runaway_action = record_runaway;
    open_memory("memory", std::vector<BYTE>(content.begin(), content.end()), source);
}

const kind_of_input kinds[] = {
    {"regular file", open_regular_file},
    {"mapped file", open_mapped_file},
    {"standard input", open_standard_input},
    {"memory", open_in_memory},
};

class InputSource : public testing::Test {
  protected:
    void SetUp() override { runaways.clear(); }

    scratch_directory dir;
};

unsigned read(input_source& source, void* buffer, unsigned size, unsigned count) {
    return source.io.read_proc(buffer, size, count, handle_of(source));
}

int seek(input_source& source, long offset, int origin) {
    return source.io.seek_proc(handle_of(source), offset, origin);
}

TEST_F(InputSource, ReadsWithinTheInputCountNothing) {
    for (const kind_of_input& kind : kinds) {
        input_source source;
        kind.open(dir, source);
        char buffer[10] = {};
        EXPECT_EQ(read(source, buffer, 5, 2), 2u) << kind.name;
        EXPECT_EQ(std::string(buffer, 10), content) << kind.name;
        EXPECT_EQ(source.io.tell_proc(handle_of(source)), 10) << kind.name;
        EXPECT_EQ(seek(source, 3, SEEK_SET), 0) << kind.name;
        EXPECT_EQ(read(source, buffer, 1, 2), 2u) << kind.name;
        EXPECT_EQ(std::string(buffer, 2), "34") << kind.name;
        EXPECT_EQ(seek(source, -1, SEEK_END), 0) << kind.name;
        EXPECT_EQ(
            source.past_end.reads + source.past_end.dry_reads + source.past_end.bytes + source.past_end.seeks,
            0u)
            << kind.name;
        EXPECT_FALSE(was_cut_short(source, false)) << kind.name;
    }
}

TEST_F(InputSource, ReadsAtAndPastTheEnd) {
    for (const kind_of_input& kind : kinds) {
        input_source source;
        kind.open(dir, source);
        // Across the end, as fread: every byte there is, whole items
        // counted, the rest of the buffer untouched.
        ASSERT_EQ(seek(source, 7, SEEK_SET), 0);
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(read(source, buffer, 2, 4), 1u) << kind.name;
        EXPECT_EQ(std::string(buffer, 8), std::string("789") + std::string(5, 'x')) << kind.name;
        EXPECT_EQ(source.io.tell_proc(handle_of(source)), 10) << kind.name;
        EXPECT_EQ(source.past_end.reads, 1u) << kind.name;
        EXPECT_EQ(source.past_end.dry_reads, 0u) << kind.name;
        EXPECT_EQ(source.past_end.bytes, 5u) << kind.name;
        // A read that gets part is the end of a decoder that reads ahead,
        // and pixels missing for one that asks for what it needs.
        EXPECT_EQ(source.past_end.partial_reads, 1u) << kind.name;
        EXPECT_FALSE(was_cut_short(source, false)) << kind.name;
        EXPECT_TRUE(was_cut_short(source, true)) << kind.name;
        // At the end: nothing. One such read is how a decoder finds
        // the end; a second means it went on regardless.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(read(source, buffer, 1, 3), 0u) << kind.name;
        EXPECT_EQ(std::string(buffer, 3), "xxx") << kind.name;
        EXPECT_EQ(source.past_end.dry_reads, 1u) << kind.name;
        EXPECT_FALSE(was_cut_short(source, false)) << kind.name;
        // Past the end.
        ASSERT_EQ(seek(source, 5, SEEK_END), 0);
        EXPECT_EQ(read(source, buffer, 4, 1), 0u) << kind.name;
        EXPECT_EQ(source.past_end.reads, 3u) << kind.name;
        EXPECT_EQ(source.past_end.dry_reads, 2u) << kind.name;
        EXPECT_EQ(source.past_end.bytes, 5u + 3u + 4u) << kind.name;
        EXPECT_TRUE(was_cut_short(source, false)) << kind.name;
        // Reading nothing is no read.
        EXPECT_EQ(read(source, buffer, 0, 4), 0u) << kind.name;
        EXPECT_EQ(read(source, buffer, 4, 0), 0u) << kind.name;
        EXPECT_EQ(source.past_end.reads, 3u) << kind.name;
        // While the format is identified, the rest is zeroed.
        source.zero_short_reads = true;
        ASSERT_EQ(seek(source, 8, SEEK_SET), 0);
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(read(source, buffer, 1, 4), 2u) << kind.name;
        EXPECT_EQ(std::string(buffer, 8), std::string("89") + std::string(2, '\0') + "xxxx") << kind.name;
        source.zero_short_reads = false;
        EXPECT_TRUE(runaways.empty()) << kind.name;
    }
}

TEST_F(InputSource, SeeksToTheEndAndPastIt) {
    for (const kind_of_input& kind : kinds) {
        input_source source;
        kind.open(dir, source);
        EXPECT_EQ(seek(source, 9, SEEK_SET), 0) << kind.name;
        EXPECT_EQ(source.past_end.seeks, 0u) << kind.name;
        // Exactly the end counts: a decoder that spins there seeks nowhere else.
        EXPECT_EQ(seek(source, 0, SEEK_END), 0) << kind.name;
        EXPECT_EQ(source.past_end.seeks, 1u) << kind.name;
        EXPECT_EQ(seek(source, 10, SEEK_SET), 0) << kind.name;
        EXPECT_EQ(seek(source, 1, SEEK_CUR), 0) << kind.name;
        EXPECT_EQ(source.past_end.seeks, 3u) << kind.name;
        EXPECT_EQ(source.io.tell_proc(handle_of(source)), 11) << kind.name;
        // Before the start, or out of the range of positions: refused, uncounted.
        EXPECT_EQ(seek(source, -12, SEEK_CUR), -1) << kind.name;
        EXPECT_EQ(seek(source, LONG_MAX, SEEK_CUR), -1) << kind.name;
        EXPECT_EQ(seek(source, 0, 7), -1) << kind.name;
        EXPECT_EQ(source.past_end.seeks, 3u) << kind.name;
        EXPECT_EQ(source.io.tell_proc(handle_of(source)), 11) << kind.name;
        // The counts are those of one decoding.
        rewind_input(source);
        EXPECT_EQ(source.past_end.seeks, 3u) << kind.name;
        start_decoding(source, {});
        EXPECT_EQ(source.past_end.seeks, 0u) << kind.name;
        char byte = 0;
        EXPECT_EQ(read(source, &byte, 1, 1), 1u) << kind.name;
        EXPECT_EQ(byte, '0') << kind.name;
    }
}

// Each bound lets the decoding go exactly that far: one more call, and the
// runaway action is called and the call fails.
TEST_F(InputSource, TheBoundsEndTheDecoding) {
    for (const kind_of_input& kind : kinds) {
        input_source source;
        kind.open(dir, source);
        runaways.clear();
        start_decoding(source, {3, 100, 2});
        ASSERT_EQ(seek(source, 0, SEEK_END), 0);
        ASSERT_EQ(seek(source, 4, SEEK_END), 0);
        EXPECT_TRUE(runaways.empty()) << kind.name;
        EXPECT_EQ(seek(source, 0, SEEK_SET), 0) << kind.name;  // within: not counted
        EXPECT_EQ(seek(source, 0, SEEK_END), -1) << kind.name;
        EXPECT_EQ(runaways.size(), 1u) << kind.name;

        runaways.clear();
        start_decoding(source, {3, 100, 2});
        char buffer[64];
        ASSERT_EQ(seek(source, 0, SEEK_END), 0);
        for (int k = 0; k < 3; ++k) {
            read(source, buffer, 1, 1);
        }
        EXPECT_TRUE(runaways.empty()) << kind.name;
        EXPECT_EQ(read(source, buffer, 1, 2), 0u) << kind.name;
        EXPECT_EQ(runaways.size(), 1u) << kind.name;

        // Bytes: 100 past the end are allowed, 101 are not.
        runaways.clear();
        start_decoding(source, {3, 100, 2});
        ASSERT_EQ(seek(source, 0, SEEK_END), 0);
        EXPECT_EQ(read(source, buffer, 1, 64), 0u) << kind.name;
        EXPECT_EQ(read(source, buffer, 1, 36), 0u) << kind.name;
        EXPECT_TRUE(runaways.empty()) << kind.name;
        EXPECT_EQ(read(source, buffer, 1, 1), 0u) << kind.name;
        EXPECT_EQ(runaways.size(), 1u) << kind.name;
        EXPECT_EQ(runaways.back(), &source) << kind.name;
    }
}

TEST(InputSourceBounds, GrowWithTheDeclaredImage) {
    const struct {
        uint64_t width, height;
        past_end_bounds bounds;
    } cases[] = {
        // An unknown size.
        {0, 0, {65536, uint64_t{64} << 20, 65536}},
        // A 384 x 191 PGM read a pixel at a time past the end is let finish.
        {384, 191, {65536 + 4 * 384 * 191, (uint64_t{64} << 20) + 16 * 384 * 191, 65536 + 191}},
        // Sizes whose counts pass 2^64 saturate rather than wrap round.
        {uint64_t{1} << 40, uint64_t{1} << 40, {UINT64_MAX, UINT64_MAX, 65536 + (uint64_t{1} << 40)}},
        {uint64_t{1} << 62, 1, {UINT64_MAX, UINT64_MAX, 65536 + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const past_end_bounds bounds = bounds_for(c.width, c.height);
        EXPECT_EQ(bounds.reads, c.bounds.reads);
        EXPECT_EQ(bounds.bytes, c.bounds.bytes);
        EXPECT_EQ(bounds.seeks, c.bounds.seeks);
    }
    // Bounds left as they are made are those of an unknown size.
    const past_end_bounds defaults;
    const past_end_bounds unknown = bounds_for(0, 0);
    EXPECT_EQ(defaults.reads, unknown.reads);
    EXPECT_EQ(defaults.bytes, unknown.bytes);
    EXPECT_EQ(defaults.seeks, unknown.seeks);
}

}  // namespace
