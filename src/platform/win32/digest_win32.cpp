// clang-format off
// <windows.h> comes first: <bcrypt.h> depends on it.
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <climits>

#include "platform/digest.h"

namespace Platform {
namespace {

// NTSTATUS is signed: success and informational codes are zero or above, warnings and errors are
// negative.
bool Succeeded_(NTSTATUS status) {
  return status >= 0;
}

// One CNG hash object of an algorithm opened for it alone, so that objects
// on different threads share nothing.
class CngHash {
 public:
  // Failure throws nothing: it leaves m_hash null, which callers must check through usable()
  // before add or finish. A key whose length does not fit a ULONG is refused rather than cut. An
  // empty key creates a plain hash unless flags ask for HMAC.
  CngHash(const wchar_t* algorithm, ULONG flags, std::string_view key) {
    if (key.size() > ULONG_MAX) return;
    if (!Succeeded_(::BCryptOpenAlgorithmProvider(&m_algorithm, algorithm, nullptr, flags))) {
      m_algorithm = nullptr;
      return;
    }
    auto* secret = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
    // With no buffer given for the hash object, CNG allocates it and frees it in
    // BCryptDestroyHash.
    if (!Succeeded_(::BCryptCreateHash(m_algorithm, &m_hash, nullptr, 0, key.empty() ? nullptr : secret,
                                       static_cast<ULONG>(key.size()), 0))) {
      m_hash = nullptr;
    }
  }
  ~CngHash() {
    // The hash goes before the provider it was created from. Either handle may be null after a
    // failed construction.
    if (m_hash != nullptr) ::BCryptDestroyHash(m_hash);
    if (m_algorithm != nullptr) ::BCryptCloseAlgorithmProvider(m_algorithm, 0);
  }
  // A copy would destroy the same handles a second time.
  CngHash(const CngHash&) = delete;
  CngHash& operator=(const CngHash&) = delete;

  bool usable() const { return m_hash != nullptr; }

  bool add(const void* data, std::size_t size) {
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
      // BCryptHashData takes a 32-bit length. 5368709120 bytes go in as 4294967295 and then
      // 1073741825; zero bytes make no call and succeed.
      const ULONG piece = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
      if (!Succeeded_(::BCryptHashData(m_hash, bytes, piece, 0))) return false;
      bytes += piece;
      size -= piece;
    }
    return true;
  }

  bool finish(std::uint8_t* out, std::size_t size) {
    // CNG wants size to be exactly the algorithm's digest length, and the hash object takes no
    // more data afterwards.
    return Succeeded_(::BCryptFinishHash(m_hash, out, static_cast<ULONG>(size), 0));
  }

 private:
  BCRYPT_ALG_HANDLE m_algorithm = nullptr;
  BCRYPT_HASH_HANDLE m_hash = nullptr;
};

}  // namespace

struct Md5::State {
  CngHash hash{BCRYPT_MD5_ALGORITHM, 0, {}};
  // Initialised from hash, so it has to be declared after it.
  bool usable = hash.usable();
};

// A failure to open the algorithm is not reported here; the first update or finish returns false
// instead.
Md5::Md5() : m_state(std::make_unique<State>()) {}

Md5::~Md5() = default;

bool Md5::update(const void* data, std::size_t size) {
  if (!m_state->usable) return false;
  // One failed piece makes the object unusable for good, since a digest with a gap in its data
  // would be wrong.
  if (!m_state->hash.add(data, size)) m_state->usable = false;
  return m_state->usable;
}

bool Md5::finish(Md5Digest& digest) {
  if (!m_state->usable) return false;
  // Cleared before the result is known, so that a second finish or a later update returns false
  // without touching the finished hash.
  m_state->usable = false;
  return m_state->hash.finish(digest.data(), digest.size());
}

struct Sha256::State {
  CngHash hash{BCRYPT_SHA256_ALGORITHM, 0, {}};
  // As in Md5::State, this reads hash and must stay below it.
  bool usable = hash.usable();
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

bool Sha256::update(const void* data, std::size_t size) {
  if (!m_state->usable) return false;
  // The failure is remembered, so that finish cannot deliver a digest of incomplete data.
  if (!m_state->hash.add(data, size)) m_state->usable = false;
  return m_state->usable;
}

bool Sha256::finish(Sha256Digest& digest) {
  if (!m_state->usable) return false;
  // The object is spent after this call, whether or not it succeeds.
  m_state->usable = false;
  return m_state->hash.finish(digest.data(), digest.size());
}

bool hmacSha256(std::string_view key, std::string_view message, Sha256Digest& mac) {
  // The flag makes CNG use the key as the HMAC secret; without it the result would not be a keyed
  // code.
  CngHash hash(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, key);
  // The chain stops at the first failure, so mac holds a result only when this returns true.
  return hash.usable() && hash.add(message.data(), message.size()) && hash.finish(mac.data(), mac.size());
}

}  // namespace Platform
