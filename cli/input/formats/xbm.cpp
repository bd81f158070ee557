// XBM: a size FreeImage cannot read without the pixels.
#include "input/formats/formats.h"
#include "input/formats/input_reader.h"

#include <string>

namespace {

bool xbm_size(input_source& source, image_size& size) {
    // "#define NAME_width W" and "#define NAME_height H", before the data's
    // opening brace.
    std::string text;
    {
        input_reader in(source);
        constexpr size_t piece = 4096;
        // Reading stops after the piece that holds the first brace, so most pixel data stays
        // unread; without a brace the whole input is gathered.
        for (uint64_t at = 0; at < in.size(); at += piece) {
            const size_t length = static_cast<size_t>(std::min<uint64_t>(piece, in.size() - at));
            const uint8_t* b = in.bytes(at, length);
            if (!b) {
                return false;
            }
            text.append(reinterpret_cast<const char*>(b), length);
            if (std::memchr(b, '{', length)) {
                break;
            }
        }
    }
    // Each search starts again at the top of the text, so the two defines may come in either
    // order. Without a match the value is left as it was.
    const auto number_after = [&](const char* suffix, uint64_t& value) {
        for (size_t at = text.find("#define"); at != std::string::npos; at = text.find("#define", at + 1)) {
            const size_t line_end = text.find('\n', at);
            const std::string line =
                text.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at);
            const size_t name = line.find(suffix);
            if (name == std::string::npos) {
                continue;
            }
            // Only blanks may stand between suffix and number: "#define a_width 16" passes, while
            // "#define a_width_max 16" is skipped, as its first non-blank after the suffix is "_"
            // and not the digit.
            size_t digit = line.find_first_of("0123456789", name + std::strlen(suffix));
            if (digit == std::string::npos ||
                line.find_first_not_of(" \t", name + std::strlen(suffix)) != digit) {
                continue;
            }
            value = 0;
            // The bound is tested before each digit, so the value stays below 10 * 2^40 + 10 and
            // cannot overflow; further digits are dropped, leaving a number still far too large
            // for a real size.
            for (; digit < line.size() && line[digit] >= '0' && line[digit] <= '9' &&
                   value < (uint64_t{1} << 40);
                 ++digit) {
                value = value * 10 + static_cast<uint64_t>(line[digit] - '0');
            }
            // A number cut short by the end of the file is no size.
            if (line_end == std::string::npos && digit == line.size()) {
                return false;
            }
            return true;
        }
        return false;
    };
    return number_after("_width", size.width) && number_after("_height", size.height);
}

}  // namespace

extern const format_traits xbm_format = {
    .format = FIF_XBM,
    .read_size = xbm_size,
};
