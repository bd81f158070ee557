/*
 * Reads the argument leniently in wrapping 32-bit arithmetic, then tells whether it was plain by
 * summing the digits again in 64 bits and comparing the results.
 */
#include "region_size.h"

#include <cstring>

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
