/*
 * Takes a launch link apart and hands back the command line it carries. The wrapping (quotes,
 * scheme, slashes) comes off first, then a single pass undoes the percent escapes into a local
 * string, and the control character and UTF-8 checks run on that result. The caller's strings are
 * written only at the outcome: reason on refusal, cmdLine on success.
 */
#include "settings/launchlink.h"

#include <cctype>
#include <string_view>

#include "settings/cmdline.h"

namespace Settings {

namespace {

constexpr std::string_view SCHEME = "morvik:";

int HexValue_(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithScheme_(std::string_view text) {
  if (text.size() < SCHEME.size()) return false;
  for (std::size_t i = 0; i < SCHEME.size(); ++i) {
    // Only the text is lowered, so SCHEME itself must stay lower-case. The cast keeps tolower
    // defined for bytes above 0x7f where char is signed.
    if (std::tolower(static_cast<unsigned char>(text[i])) != SCHEME[i]) return false;
  }
  return true;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsUtf8_(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned long value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      length = 2;
      value = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3;
      value = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      value = (value << 6) | (next & 0x3f);
    }
    // Smallest value allowed for each length, indexed by length. The bytes C0 AF give 0x2f, which
    // is below 0x80 for length 2, so this overlong "/" is refused.
    static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

}  // namespace

LaunchLink decodeLaunchLink(const std::string& text, std::string& cmdLine, std::string& reason) {
  const std::string_view link = withoutEnclosingQuotes(text);
  if (!StartsWithScheme_(link)) return LaunchLink::NotALink;
  std::string_view rest = link.substr(SCHEME.size());
  if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
  // Runs before decoding, so only a literal slash is dropped; one written as "%2F" at the end
  // survives.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    const int high = i + 2 < rest.size() ? HexValue_(rest[i + 1]) : -1;
    const int low = i + 2 < rest.size() ? HexValue_(rest[i + 2]) : -1;
    if (high < 0 || low < 0) {
      reason = "malformed percent escape at position " + std::to_string(SCHEME.size() + i);
      return LaunchLink::Refused;
    }
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked after decoding, because "%0A" is three printable characters until it becomes a line
  // break.
  for (char c : decoded) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      reason = byte == 0 ? "the decoded link holds a NUL" : "the decoded link holds a control character";
      return LaunchLink::Refused;
    }
  }
  if (!IsUtf8_(decoded)) {
    reason = "the decoded link is not UTF-8 text";
    return LaunchLink::Refused;
  }
  cmdLine = std::move(decoded);
  return LaunchLink::Decoded;
}

}  // namespace Settings
