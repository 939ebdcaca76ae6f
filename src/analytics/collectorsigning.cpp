/*
 * Packs text as a gzip stream and computes a keyed digest over bytes, encoded as text. The two
 * public functions share no state and do not call each other. A signature covers exact bytes, so a
 * caller that sends compressed bodies has to compress first and sign the result.
 */
#include "analytics/collectorsigning.h"

#include <zlib.h>

#include <cstdint>

#include "platform/digest.h"

namespace Analytics {
namespace {

// Base64 with the standard alphabet and "=" padding (RFC 4648).
std::string Base64_(const std::uint8_t* data, std::size_t size) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters: a 32-byte digest gives 4 * 11 = 44.
  out.reserve(4 * ((size + 2) / 3));
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t left = size - i;
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (left > 1 ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{data[i + 2]} : 0);
    out += ALPHABET[(group >> 18) & 0x3f];
    out += ALPHABET[(group >> 12) & 0x3f];
    out += left > 1 ? ALPHABET[(group >> 6) & 0x3f] : '=';
    out += left > 2 ? ALPHABET[group & 0x3f] : '=';
  }
  return out;
}

}  // namespace

std::string signBody(std::string_view secretKey, std::string_view body) {
  Platform::Sha256Digest mac{};
  if (!Platform::hmacSha256(secretKey, body, mac)) return {};
  return Base64_(mac.data(), mac.size());
}

bool gzipCompress(std::string_view text, std::string& out) {
  z_stream stream{};
  // 15 + 16: largest window, gzip header and trailer instead of zlib's.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // deflateBound covers the worst case, so the single Z_FINISH call has room for the whole stream
  // and any status but Z_STREAM_END is a failure.
  std::string result(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(result.data());
  stream.avail_out = static_cast<uInt>(result.size());
  const int status = deflate(&stream, Z_FINISH);
  const uLong produced = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return false;
  result.resize(produced);
  // Assigned last, so that the early returns leave the caller's string as it was.
  out = std::move(result);
  return true;
}

}  // namespace Analytics
