#pragma once
// minisign's key and signature formats (Ed25519 signatures), read and
// written with libsodium.
//
// A public key is the base64 text of "Ed", an 8-byte key id and the 32-byte
// Ed25519 key. A signature file ("X.minisig") has four lines: an untrusted
// comment, the base64 of the algorithm ("Ed": the signature covers the file
// itself; "ED": it covers the file's BLAKE2b-512 digest), the key id and the
// 64-byte signature, then "trusted comment: <text>" and the base64 of a
// second signature over the first signature followed by that text, so the
// trusted comment cannot be changed without the key.
//
// Parsing never throws and accepts any bytes; everything here is thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Trust {

using KeyId = std::array<unsigned char, 8>;

// The key id as minisign prints it: 16 upper-case hex digits of the id read
// as a little-endian number.
std::string keyIdText(const KeyId& id);

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, 32> key{};
};

// The key of a base64 line ("RWQ..."), surrounding blanks ignored; also
// accepts a whole minisign public key file (its last non-empty line is the
// key). Nothing for anything else, including another algorithm than "Ed".
std::optional<PublicKey> parsePublicKey(std::string_view text);
// The base64 line of the key.
std::string publicKeyLine(const PublicKey& key);

enum class SignatureAlgorithm { Legacy, Prehashed };

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId keyId{};
  std::array<unsigned char, 64> signature{};
  std::string trustedComment;
  std::array<unsigned char, 64> commentSignature{};
};

// The largest signature file read; real ones are a few hundred bytes.
constexpr std::size_t MAX_SIGNATURE_FILE_SIZE = 8192;

// Reads a signature file. Nothing, with the reason in *reason when given,
// for a file that is too large, has missing or malformed lines, or an
// unknown algorithm. Line ends may be "\n" or "\r\n".
std::optional<Signature> parseSignature(std::string_view text, std::string* reason = nullptr);

// Whether the signature's second part binds its trusted comment to it under
// the key (the key id is not compared here).
bool commentSignatureValid(const Signature& signature, const PublicKey& key);

// BLAKE2b-512 over data given piece by piece, the digest the prehashed form signs.
class PrehashStream {
 public:
  PrehashStream();
  void update(const void* data, std::size_t size);
  std::array<unsigned char, 64> finish();

 private:
  alignas(64) unsigned char m_state[384];
};

// Whether the signature's first part is valid under the key for the message
// (the whole file for Legacy, its BLAKE2b-512 digest for Prehashed).
bool messageSignatureValid(const Signature& signature, const PublicKey& key, const unsigned char* message,
                           std::size_t size);

// Secret keys: minisign's unencrypted secret key file (made by "minisign -G
// -W" and read by "minisign -S"), so that either tool signs with the other's
// key.
struct SecretKey {
  KeyId id{};
  std::array<unsigned char, 64> key{};  // libsodium's Ed25519 secret key (seed and public key)
};

struct KeyPair {
  PublicKey publicKey;
  SecretKey secretKey;
};

// A new key pair with a random key id. Nothing only if libsodium cannot start.
std::optional<KeyPair> generateKeyPair();
// The public key of the pair.
PublicKey publicKeyOf(const SecretKey& secret);
// The secret key file's text and its reading; nothing for an encrypted key
// (which needs minisign's password) or a damaged one (checksum mismatch).
std::string secretKeyFileText(const SecretKey& key, std::string_view untrustedComment);
std::optional<SecretKey> parseSecretKeyFile(std::string_view text, std::string* reason = nullptr);
// The public key file's text: an untrusted comment line and the key line.
std::string publicKeyFileText(const PublicKey& key);

// The signature file of a message (the whole file, or its digest for the
// prehashed form) with the trusted comment, which must not contain a line end.
std::string signatureFileText(const SecretKey& key, SignatureAlgorithm algorithm, const unsigned char* message,
                              std::size_t size, std::string_view trustedComment);

}  // namespace Trust
