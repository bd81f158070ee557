// The region-size argument.
#pragma once

#include <cstdint>

// Reads decimal text the way atoi does on common platforms: leading white
// space skipped, one optional sign, then digits up to the first non-digit,
// accumulated in 32-bit two's complement that wraps on overflow. Text without
// digits gives 0; trailing text is ignored. Range checks are the caller's.
int32_t parse_region_size(const char* text);

// Whether text says its value plainly: digits, after one optional minus,
// whose value parse_region_size gives unchanged. Any other text (" 5",
// "15px", "0x20", "1e2", "4294967311") is read all the same, but deserves
// a word on what it was read as.
bool is_plain_region_size(const char* text);
