#pragma once
// Conversions between the launcher's UTF-8 text and the UTF-16 text of the
// Windows wide-character calls. Windows backend only.

#include <string>
#include <string_view>

namespace Platform {

// Invalid UTF-8 sequences become U+FFFD; never fails.
std::wstring toWide(std::string_view text);
// Unpaired surrogates become U+FFFD; never fails.
std::string toUtf8(std::wstring_view text);

}  // namespace Platform
