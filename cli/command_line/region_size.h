// The region-size argument.
#pragma once

#include <cstdint>
#include <string>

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

// The end of the line that says region-size text was read as 0, for text
// that names a file rather than a number: no digit, and an image extension
// or an existing regular file ("out.tif", the habit of "convert IN OUT"). The
// command meant, with -o, built from argv, in which the input is at
// input_index and the text after it; empty for other text.
std::string output_name_hint(char** argv, int input_index);
