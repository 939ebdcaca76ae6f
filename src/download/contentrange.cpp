/*
 * Reads decimal sizes digit by digit, with 0 standing for everything refused; the range reader
 * builds on that and has to tell a real zero from a refusal.
 */
#include "download/contentrange.h"

#include <cstdint>

std::int64_t parseDecimalSize(const std::string& text) {
  if (text.empty()) return 0;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined: 922337203685477580 may take a
    // final 7 but not an 8.
    if (value > (INT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

bool parseContentRange(const std::string& value, std::int64_t& first, std::int64_t& size) {
  const std::string prefix = "bytes ";
  if (value.rfind(prefix, 0) != 0) return false;
  const auto dash = value.find('-', prefix.size());
  if (dash == std::string::npos || dash == prefix.size()) return false;
  const std::string digits = value.substr(prefix.size(), dash - prefix.size());
  // "bytes 0-99/500" passes with first 0 and size 500.
  if (digits != "0" && parseDecimalSize(digits) == 0) return false;
  first = parseDecimalSize(digits);
  const auto slash = value.rfind('/');
  size = slash == std::string::npos ? 0 : parseDecimalSize(value.substr(slash + 1));
  return true;
}
