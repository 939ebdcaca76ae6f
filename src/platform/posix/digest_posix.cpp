#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "platform/digest.h"

namespace Platform {

struct Md5::State {
  EVP_MD_CTX* context = nullptr;
  bool usable = false;
};

Md5::Md5() : m_state(std::make_unique<State>()) {
  m_state->context = EVP_MD_CTX_new();
  m_state->usable = m_state->context != nullptr && EVP_DigestInit_ex(m_state->context, EVP_md5(), nullptr) == 1;
}

Md5::~Md5() {
  EVP_MD_CTX_free(m_state->context);
}

bool Md5::update(const void* data, std::size_t size) {
  if (!m_state->usable) return false;
  if (size > 0 && EVP_DigestUpdate(m_state->context, data, size) != 1) m_state->usable = false;
  return m_state->usable;
}

bool Md5::finish(Md5Digest& digest) {
  if (!m_state->usable) return false;
  m_state->usable = false;
  unsigned int length = 0;
  return EVP_DigestFinal_ex(m_state->context, digest.data(), &length) == 1 && length == digest.size();
}

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool usable = false;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
  m_state->context = EVP_MD_CTX_new();
  m_state->usable = m_state->context != nullptr && EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(m_state->context);
}

bool Sha256::update(const void* data, std::size_t size) {
  if (!m_state->usable) return false;
  if (size > 0 && EVP_DigestUpdate(m_state->context, data, size) != 1) m_state->usable = false;
  return m_state->usable;
}

bool Sha256::finish(Sha256Digest& digest) {
  if (!m_state->usable) return false;
  m_state->usable = false;
  unsigned int length = 0;
  return EVP_DigestFinal_ex(m_state->context, digest.data(), &length) == 1 && length == digest.size();
}

bool hmacSha256(std::string_view key, std::string_view message, Sha256Digest& mac) {
  if (key.size() > INT_MAX) return false;
  unsigned int length = 0;
  const unsigned char* result =
      HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length);
  return result != nullptr && length == mac.size();
}

}  // namespace Platform
