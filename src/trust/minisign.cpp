/*
 * Reads, writes and checks minisign's text formats on top of libsodium. The parsers split the text
 * into lines, decode a base64 line to an exact byte count and copy the fields out at fixed
 * offsets; the writers fill the same offsets. A parsed signature is not yet a verified one: the
 * caller still has to run messageSignatureValid, with the digest from PrehashStream when the
 * algorithm is Prehashed, and commentSignatureValid before relying on the trusted comment. Neither
 * check compares key ids.
 */
#include "trust/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace Trust {
namespace {

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
// Algorithm, key id, then the key or signature: 42 and 74 bytes. The last field therefore starts
// at offset 10 in both, which the copies below rely on.
constexpr std::size_t kPublicKeySize = 2 + 8 + 32;
constexpr std::size_t kSignatureSize = 2 + 8 + 64;
// Secret key file: algorithm, KDF algorithm, checksum algorithm, KDF salt,
// ops and memory limits, then key id, secret key and checksum.
constexpr std::size_t kSaltSize = 32;
// Adds up to 158 bytes: the key id starts at 54, the secret key at 62 and the checksum at 126.
constexpr std::size_t kSecretKeySize = 2 + 2 + 2 + kSaltSize + 8 + 8 + 8 + 64 + 32;

bool SodiumReady_() {
  // Safe to call from several threads; later calls return 1 at once.
  return sodium_init() >= 0;
}

std::string_view Trimmed_(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Exactly `size` bytes of strict base64 (with padding), or nothing.
std::optional<std::vector<unsigned char>> DecodeBase64_(std::string_view text, std::size_t size) {
  if (!SodiumReady_()) return std::nullopt;
  // The spare byte lets input that is one byte too long decode and then fail the size comparison
  // below; anything longer exceeds the buffer and libsodium reports an error.
  std::vector<unsigned char> bytes(size + 1);
  std::size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  // When given an end pointer, libsodium stops at the first character it cannot use and still
  // reports success. Without comparing the end, a valid line followed by other characters would
  // pass.
  if (end != text.data() + text.size() || decoded != size) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::string EncodeBase64_(const unsigned char* data, std::size_t size) {
  SodiumReady_();
  // The length libsodium reports includes the terminating NUL, which the resize below cuts off
  // again.
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Splits text into lines at "\n", dropping one "\r" before it.
std::vector<std::string_view> Lines_(std::string_view text) {
  std::vector<std::string_view> result;
  // A final "\n" adds no empty line: "a\nb\n" gives two lines, and so does "a\nb". Empty lines in
  // between are kept, so line positions stay meaningful to the parsers.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return result;
}

bool StartsWith_(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<Signature> Fail_(std::string* reason, const char* text) {
  if (reason != nullptr) *reason = text;
  return std::nullopt;
}

// A 32-byte BLAKE2b hash over "Ed", the key id and the secret key, in that order. The writer and
// the reader of secret key files both use it, so changing the order or the fields would make
// existing files fail with a checksum mismatch.
std::array<unsigned char, 32> SecretKeyChecksum_(const SecretKey& key) {
  std::array<unsigned char, 32> checksum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, checksum.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&state, key.id.data(), key.id.size());
  crypto_generichash_update(&state, key.key.data(), key.key.size());
  crypto_generichash_final(&state, checksum.data(), checksum.size());
  return checksum;
}

}  // namespace

std::string keyIdText(const KeyId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Starts at the last byte because it is the most significant one: the id bytes 01 02 03 04 05 06
  // 07 08 print as "0807060504030201". The test decrements after comparing, so the unsigned index
  // reaches 0 without the body ever seeing a wrapped value.
  for (std::size_t i = id.size(); i-- > 0;) {
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 0xF];
  }
  return text;
}

std::optional<PublicKey> parsePublicKey(std::string_view text) {
  text = Trimmed_(text);
  // The trim above has already removed the file's final line end, so this finds the break before
  // the key line and not an empty last line. A bare key line has no break and is decoded as it is.
  if (std::size_t lastLine = text.rfind('\n'); lastLine != std::string_view::npos) {
    text = Trimmed_(text.substr(lastLine + 1));
  }
  auto bytes = DecodeBase64_(text, kPublicKeySize);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

std::string publicKeyLine(const PublicKey& key) {
  unsigned char bytes[kPublicKeySize] = {'E', 'd'};
  std::memcpy(bytes + 2, key.id.data(), key.id.size());
  std::memcpy(bytes + 10, key.key.data(), key.key.size());
  return EncodeBase64_(bytes, sizeof bytes);
}

std::optional<Signature> parseSignature(std::string_view text, std::string* reason) {
  if (text.size() > MAX_SIGNATURE_FILE_SIZE) return Fail_(reason, "signature file too large");
  std::vector<std::string_view> all = Lines_(text);
  if (all.size() < 4) return Fail_(reason, "signature file incomplete");
  // Anything after the four lines may only be blank.
  for (std::size_t i = 4; i < all.size(); ++i) {
    if (!Trimmed_(all[i]).empty()) return Fail_(reason, "signature file has extra lines");
  }
  if (!StartsWith_(all[0], kUntrustedPrefix)) return Fail_(reason, "signature file has no untrusted comment");
  // The line is decoded untrimmed, so a trailing blank makes it malformed; only the line end has
  // been removed by Lines_.
  auto first = DecodeBase64_(all[1], kSignatureSize);
  if (!first) return Fail_(reason, "signature line malformed");
  Signature signature;
  if ((*first)[0] == 'E' && (*first)[1] == 'd') {
    signature.algorithm = SignatureAlgorithm::Legacy;
  } else if ((*first)[0] == 'E' && (*first)[1] == 'D') {
    signature.algorithm = SignatureAlgorithm::Prehashed;
  } else {
    return Fail_(reason, "signature algorithm unknown");
  }
  std::memcpy(signature.keyId.data(), first->data() + 2, signature.keyId.size());
  std::memcpy(signature.signature.data(), first->data() + 10, signature.signature.size());
  if (!StartsWith_(all[2], kTrustedPrefix)) return Fail_(reason, "signature file has no trusted comment");
  // The -1 leaves out the prefix array's NUL. The rest is kept byte for byte, trailing blanks
  // included, because the second signature covers exactly these bytes.
  signature.trustedComment = std::string(all[2].substr(sizeof kTrustedPrefix - 1));
  auto second = DecodeBase64_(all[3], signature.commentSignature.size());
  if (!second) return Fail_(reason, "trusted comment signature malformed");
  std::memcpy(signature.commentSignature.data(), second->data(), signature.commentSignature.size());
  return signature;
}

bool commentSignatureValid(const Signature& signature, const PublicKey& key) {
  if (!SodiumReady_()) return false;
  // Rebuilds what the second signature covers: the 64 signature bytes directly followed by the
  // comment text, without its prefix or line end. signatureFileText builds the same sequence, so
  // the two must change together.
  std::vector<unsigned char> signed_(signature.signature.begin(), signature.signature.end());
  signed_.insert(signed_.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  return crypto_sign_verify_detached(signature.commentSignature.data(), signed_.data(), signed_.size(),
                                     key.key.data()) == 0;
}

PrehashStream::PrehashStream() {
  // The state is held as raw aligned bytes, so the header does not need sodium.h. This stops the
  // build if libsodium's state outgrows the buffer.
  static_assert(sizeof(crypto_generichash_state) <= sizeof m_state);
  SodiumReady_();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void PrehashStream::update(const void* data, std::size_t size) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state),
                            static_cast<const unsigned char*>(data), size);
}

// Ends the hash; the class has no reset, so each message needs its own PrehashStream. The digest
// length here has to match the one given to init in the constructor, 64 bytes in both.
std::array<unsigned char, 64> PrehashStream::finish() {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<unsigned char, 64> digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state), digest.data(), digest.size());
  return digest;
}

// Does not look at signature.algorithm: handing over the whole file for a Prehashed signature
// simply yields false.
bool messageSignatureValid(const Signature& signature, const PublicKey& key, const unsigned char* message,
                           std::size_t size) {
  if (!SodiumReady_()) return false;
  return crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) == 0;
}

std::optional<KeyPair> generateKeyPair() {
  if (!SodiumReady_()) return std::nullopt;
  KeyPair pair;
  crypto_sign_keypair(pair.publicKey.key.data(), pair.secretKey.key.data());
  // The id is random and not derived from the key. Both halves must carry the same one, since
  // signatures record the secret key's id and readers use it to find the public key.
  randombytes_buf(pair.secretKey.id.data(), pair.secretKey.id.size());
  pair.publicKey.id = pair.secretKey.id;
  return pair;
}

PublicKey publicKeyOf(const SecretKey& secret) {
  PublicKey key;
  key.id = secret.id;
  // libsodium's secret key ends in the public key.
  std::memcpy(key.key.data(), secret.key.data() + 32, key.key.size());
  return key;
}

std::string secretKeyFileText(const SecretKey& key, std::string_view untrustedComment) {
  // The zero fill matters: the fields that are skipped by advancing `at` are never written and
  // must read as zero.
  std::vector<unsigned char> bytes(kSecretKeySize, 0);
  std::size_t at = 0;
  auto put = [&bytes, &at](const void* data, std::size_t size) {
    std::memcpy(bytes.data() + at, data, size);
    at += size;
  };
  put("Ed", 2);
  at += 2;  // KDF algorithm 0: not encrypted
  put("B2", 2);
  at += kSaltSize + 8 + 8;  // no KDF: salt and limits stay zero
  put(key.id.data(), key.id.size());
  put(key.key.data(), key.key.size());
  const auto checksum = SecretKeyChecksum_(key);
  put(checksum.data(), checksum.size());
  std::string text = std::string(kUntrustedPrefix) + std::string(untrustedComment) + "\n" +
                     EncodeBase64_(bytes.data(), bytes.size()) + "\n";
  // A plain memset on a buffer about to be freed may be optimised away; sodium_memzero is not.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

std::optional<SecretKey> parseSecretKeyFile(std::string_view text, std::string* reason) {
  auto failKey = [reason](const char* why) -> std::optional<SecretKey> {
    if (reason != nullptr) *reason = why;
    return std::nullopt;
  };
  std::vector<std::string_view> all = Lines_(text);
  if (all.size() < 2 || !StartsWith_(all[0], kUntrustedPrefix)) return failKey("not a minisign secret key file");
  auto bytes = DecodeBase64_(Trimmed_(all[1]), kSecretKeySize);
  if (!bytes) return failKey("secret key line malformed");
  const unsigned char* b = bytes->data();
  if (b[0] != 'E' || b[1] != 'd' || b[4] != 'B' || b[5] != '2') return failKey("secret key algorithm unknown");
  // Two zero bytes mean no KDF. Without this test an encrypted key would only show up further down
  // as a checksum mismatch, with a misleading reason.
  if (b[2] != 0 || b[3] != 0) return failKey("secret key is encrypted: sign with minisign, or make one with -W");
  SecretKey key;
  std::size_t at = 6 + kSaltSize + 8 + 8;
  std::memcpy(key.id.data(), b + at, key.id.size());
  at += key.id.size();
  std::memcpy(key.key.data(), b + at, key.key.size());
  at += key.key.size();
  const auto checksum = SecretKeyChecksum_(key);
  // minisign 0.11 leaves the checksum of an unencrypted key zero.
  static constexpr unsigned char kNoChecksum[32] = {};
  const bool intact = std::memcmp(checksum.data(), b + at, checksum.size()) == 0 ||
                      std::memcmp(kNoChecksum, b + at, checksum.size()) == 0;
  // Comes after the last read through b, which points into this buffer, and before the return on a
  // mismatch, so the decoded bytes are wiped on both paths.
  sodium_memzero(bytes->data(), bytes->size());
  if (!intact) return failKey("secret key checksum mismatch");
  return key;
}

std::string publicKeyFileText(const PublicKey& key) {
  return std::string(kUntrustedPrefix) + "minisign public key " + keyIdText(key.id) + "\n" + publicKeyLine(key) + "\n";
}

std::string signatureFileText(const SecretKey& key, SignatureAlgorithm algorithm, const unsigned char* message,
                              std::size_t size, std::string_view trustedComment) {
  SodiumReady_();
  // The algorithm only picks the second letter. The message is signed as handed over in either
  // case, so the caller must already have hashed it for Prehashed.
  unsigned char first[kSignatureSize] = {
      'E', algorithm == SignatureAlgorithm::Legacy ? static_cast<unsigned char>('d') : static_cast<unsigned char>('D')};
  std::memcpy(first + 2, key.id.data(), key.id.size());
  crypto_sign_detached(first + 10, nullptr, message, size, key.key.data());
  std::vector<unsigned char> signed_(first + 10, first + kSignatureSize);
  signed_.insert(signed_.end(), trustedComment.begin(), trustedComment.end());
  unsigned char second[64];
  crypto_sign_detached(second, nullptr, signed_.data(), signed_.size(), key.key.data());
  return std::string(kUntrustedPrefix) + "signature from morvik-pack secret key\n" +
         EncodeBase64_(first, sizeof first) + "\n" + kTrustedPrefix + std::string(trustedComment) + "\n" +
         EncodeBase64_(second, sizeof second) + "\n";
}

}  // namespace Trust
