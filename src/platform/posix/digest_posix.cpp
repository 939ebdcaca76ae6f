#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <type_traits>

#include "platform/digest.h"
#include "platform/module.h"

namespace Platform {

namespace {

// libcrypto is opened when the first digest is made, not linked: a run that
// starts the game at once makes none before the game has started, and the
// library is among the costliest to load. MORVIK_CRYPTO_LIBRARY is the soname
// the build was configured with.
struct Evp {
  decltype(&EVP_MD_CTX_new) mdCtxNew = nullptr;
  decltype(&EVP_MD_CTX_free) mdCtxFree = nullptr;
  decltype(&EVP_DigestInit_ex) digestInit = nullptr;
  decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
  decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&HMAC) hmac = nullptr;
  bool complete = false;
};

Evp LoadEvp_() {
  Evp evp;
  const auto find = [](auto& function, const char* name) {
    function = systemLibraryFunction<std::remove_reference_t<decltype(function)>>(MORVIK_CRYPTO_LIBRARY, name);
    return function != nullptr;
  };
  evp.complete = find(evp.mdCtxNew, "EVP_MD_CTX_new") && find(evp.mdCtxFree, "EVP_MD_CTX_free") &&
                 find(evp.digestInit, "EVP_DigestInit_ex") && find(evp.digestUpdate, "EVP_DigestUpdate") &&
                 find(evp.digestFinal, "EVP_DigestFinal_ex") && find(evp.md5, "EVP_md5") &&
                 find(evp.sha256, "EVP_sha256") && find(evp.hmac, "HMAC");
  return evp;
}

// The functions, looked up once (the program's own import table, set on
// first use and never changed); null when libcrypto cannot be used, which
// makes every digest unusable.
const Evp* Evp_() {
  static const Evp evp = LoadEvp_();
  return evp.complete ? &evp : nullptr;
}

}  // namespace

struct Md5::State {
  const Evp* evp = nullptr;
  EVP_MD_CTX* context = nullptr;
  bool usable = false;
};

Md5::Md5() : m_state(std::make_unique<State>()) {
  m_state->evp = Evp_();
  if (m_state->evp == nullptr) return;
  m_state->context = m_state->evp->mdCtxNew();
  m_state->usable =
      m_state->context != nullptr && m_state->evp->digestInit(m_state->context, m_state->evp->md5(), nullptr) == 1;
}

Md5::~Md5() {
  if (m_state->evp != nullptr) m_state->evp->mdCtxFree(m_state->context);
}

bool Md5::update(const void* data, std::size_t size) {
  if (!m_state->usable) return false;
  if (size > 0 && m_state->evp->digestUpdate(m_state->context, data, size) != 1) m_state->usable = false;
  return m_state->usable;
}

bool Md5::finish(Md5Digest& digest) {
  if (!m_state->usable) return false;
  m_state->usable = false;
  unsigned int length = 0;
  return m_state->evp->digestFinal(m_state->context, digest.data(), &length) == 1 && length == digest.size();
}

struct Sha256::State {
  const Evp* evp = nullptr;
  EVP_MD_CTX* context = nullptr;
  bool usable = false;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
  m_state->evp = Evp_();
  if (m_state->evp == nullptr) return;
  m_state->context = m_state->evp->mdCtxNew();
  m_state->usable =
      m_state->context != nullptr && m_state->evp->digestInit(m_state->context, m_state->evp->sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
  if (m_state->evp != nullptr) m_state->evp->mdCtxFree(m_state->context);
}

bool Sha256::update(const void* data, std::size_t size) {
  if (!m_state->usable) return false;
  if (size > 0 && m_state->evp->digestUpdate(m_state->context, data, size) != 1) m_state->usable = false;
  return m_state->usable;
}

bool Sha256::finish(Sha256Digest& digest) {
  if (!m_state->usable) return false;
  m_state->usable = false;
  unsigned int length = 0;
  return m_state->evp->digestFinal(m_state->context, digest.data(), &length) == 1 && length == digest.size();
}

bool hmacSha256(std::string_view key, std::string_view message, Sha256Digest& mac) {
  const Evp* evp = Evp_();
  if (evp == nullptr || key.size() > INT_MAX) return false;
  unsigned int length = 0;
  const unsigned char* result =
      evp->hmac(evp->sha256(), key.data(), static_cast<int>(key.size()),
                reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length);
  return result != nullptr && length == mac.size();
}

}  // namespace Platform
