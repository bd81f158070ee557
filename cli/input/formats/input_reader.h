// Bounds-checked reads of an input through its callbacks, which the
// formats' readers follow its structure with.
#pragma once

#include "input/input_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// Bounds-checked reads of the input through its callbacks, a window of it
// at a time: each fails rather than ask for a byte past the end.
class input_reader {
  public:
    explicit input_reader(input_source& source) : source_(source) {}
    ~input_reader() { rewind_input(source_); }
    input_reader(const input_reader&) = delete;
    input_reader& operator=(const input_reader&) = delete;

    uint64_t size() const { return source_.size; }
    bool has(uint64_t at, uint64_t length) const { return at <= size() && length <= size() - at; }

    // length bytes from at, valid until the next call; null past the end.
    const uint8_t* bytes(uint64_t at, size_t length) {
        if (!has(at, length) || length > window_bytes) {
            return nullptr;
        }
        if (at < start_ || at + length > start_ + window_.size()) {
            const auto wanted = static_cast<unsigned>(std::min<uint64_t>(window_bytes, size() - at));
            window_.resize(wanted);
            if (source_.io.seek_proc(handle_of(source_), static_cast<long>(at), SEEK_SET) != 0 ||
                source_.io.read_proc(window_.data(), 1, wanted, handle_of(source_)) != wanted) {
                window_.clear();
                return nullptr;
            }
            start_ = at;
        }
        return window_.data() + (at - start_);
    }
    bool matches(uint64_t at, const char* text) {
        const size_t length = std::strlen(text);
        const uint8_t* b = bytes(at, length);
        return b && std::memcmp(b, text, length) == 0;
    }
    bool byte(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 1);
        return b && (value = b[0], true);
    }
    bool be16(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 2);
        return b && (value = uint64_t{b[0]} << 8 | b[1], true);
    }
    bool le16(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 2);
        return b && (value = uint64_t{b[1]} << 8 | b[0], true);
    }
    bool be32(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 4);
        return b && (value = uint64_t{b[0]} << 24 | uint64_t{b[1]} << 16 | uint64_t{b[2]} << 8 | b[3], true);
    }
    bool le32(uint64_t at, uint64_t& value) {
        const uint8_t* b = bytes(at, 4);
        return b && (value = uint64_t{b[3]} << 24 | uint64_t{b[2]} << 16 | uint64_t{b[1]} << 8 | b[0], true);
    }

  private:
    static constexpr size_t window_bytes = 64 * 1024;
    input_source& source_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
};
