#include "analytics/collectorsigning.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <climits>
#include <vector>

namespace LAUNCHER::ANALYTICS {

std::string signBody(std::string_view secretKey, std::string_view body) {
  if (secretKey.size() > INT_MAX) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (HMAC(EVP_sha256(), secretKey.data(), static_cast<int>(secretKey.size()),
           reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &digestLength) == nullptr) {
    return {};
  }
  std::vector<unsigned char> encoded(4 * ((digestLength + 2) / 3) + 1);
  const int length = EVP_EncodeBlock(encoded.data(), digest, static_cast<int>(digestLength));
  if (length < 0) return {};
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
}

bool gzipCompress(std::string_view text, std::string& out) {
  z_stream stream{};
  // 15 + 16: largest window, gzip header and trailer instead of zlib's.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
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
  out = std::move(result);
  return true;
}

}  // namespace LAUNCHER::ANALYTICS
