#pragma once
// Body encoding and signing of collector requests: gzip and the
// "Authorization" value (base64 of the HMAC-SHA256 of the exact body bytes,
// keyed with the secret key).

#include <string>
#include <string_view>

namespace Analytics {

// Base64 (standard alphabet, with padding) of the HMAC-SHA256 of body keyed
// with secretKey. Empty when the digest cannot be computed.
std::string signBody(std::string_view secretKey, std::string_view body);

// The text as a gzip stream. False (and out unchanged) when zlib fails.
bool gzipCompress(std::string_view text, std::string& out);

}  // namespace Analytics
