#include "command_line/region_size.h"

#include "common/messages.h"

#include <FreeImage.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>

int32_t parse_region_size(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
           *text == '\r') {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Unsigned arithmetic wraps exactly as 32-bit two's complement does.
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + static_cast<uint32_t>(*text - '0');
        ++text;
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int32_t>(value);
}

bool is_plain_region_size(const char* text) {
    const char* digits = text + (*text == '-' ? 1 : 0);
    const size_t count = std::strspn(digits, "0123456789");
    if (count == 0 || digits[count] != '\0') {
        return false;
    }
    // Past ten significant digits the value has certainly wrapped.
    const char* significant = digits + std::strspn(digits, "0");
    if (std::strlen(significant) > 10) {
        return false;
    }
    // At most ten digits are left, so the sum stays within 9999999999 and cannot overflow.
    long long value = 0;
    for (const char* digit = significant; *digit; ++digit) {
        value = value * 10 + (*digit - '0');
    }
    // "4294967311" is 2^32 + 15: parse_region_size wraps it to 15, the values differ, and the text
    // is not plain.
    return (*text == '-' ? -value : value) == parse_region_size(text);
}

namespace {

// A word as the shell reads it back, after a space: quoted unless it is
// plainly safe.
void append_word(std::string& command, const char* word) {
    command += ' ';
    const size_t safe =
        std::strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-,:=@%");
    if (*word != '\0' && word[safe] == '\0') {
        command += word;
        return;
    }
    command += '\'';
    for (const char* c = word; *c; ++c) {
        command += *c == '\'' ? "'\\''" : std::string_view(c, 1);
    }
    command += '\'';
}

}  // namespace

std::string output_name_hint(char** argv, int input_index) {
    const char* text = argv[input_index + 1];
    struct stat status;
    if (std::strpbrk(text, "0123456789") != nullptr ||
        (FreeImage_GetFIFFromFilename(text) == FIF_UNKNOWN &&
         (stat(text, &status) != 0 || !S_ISREG(status.st_mode)))) {
        return "";
    }
    // The options as given, then -o, which wins over an earlier one, before
    // a "--" that ends them.
    const bool ended = input_index > 1 && std::strcmp(argv[input_index - 1], "--") == 0;
    std::string command = "entrosplit";
    for (int k = 1; k < input_index - (ended ? 1 : 0); ++k) {
        append_word(command, argv[k]);
    }
    append_word(command, "-o");
    append_word(command, text);
    if (ended) {
        append_word(command, "--");
    }
    append_word(command, argv[input_index]);
    append_word(command, "15");
    return formatted(region_size_output_hint_text, text, command.c_str());
}
