#pragma once
// Message digests: MD5 (RFC 1321) of the files in checksum lists, SHA-256
// of installed files (the installation manifest) and HMAC-SHA256 of
// analytics request bodies. The POSIX backend uses OpenSSL's
// libcrypto, the Windows backend the system's CNG (bcrypt), so the Windows
// program carries no cryptographic library of its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace Platform {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// MD5 over data given in pieces. One object per digest; any thread, but one
// thread at a time.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // Adds bytes. False when the platform fails; the object is then unusable.
  bool update(const void* data, std::size_t size);
  // The digest of everything added. Once only; false on a platform failure.
  bool finish(Md5Digest& digest);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// SHA-256 (FIPS 180-4) over data given in pieces; the same contract as Md5.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool update(const void* data, std::size_t size);
  bool finish(Sha256Digest& digest);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// HMAC-SHA256 (RFC 2104) of message keyed with key. False when the platform
// fails. Any thread.
bool hmacSha256(std::string_view key, std::string_view message, Sha256Digest& mac);

}  // namespace Platform
