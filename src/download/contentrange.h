#pragma once
// Readers of the size headers of an HTTP answer (Content-Length and
// Content-Range), as the downloader checks every answer against the file it
// fetches. Pure functions.

#include <cstdint>
#include <string>

// A non-empty run of decimal digits that fits in 63 bits; anything else
// (signs, spaces, an overflow) reads as 0.
std::int64_t parseDecimalSize(const std::string& text);

// "bytes <first>-<last>/<size>": first, and the size (0 when it is "*" or
// unreadable). False, leaving both unchanged, when first cannot be read.
bool parseContentRange(const std::string& value, std::int64_t& first, std::int64_t& size);
