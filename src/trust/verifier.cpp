#include "trust/verifier.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/filenames.h"

namespace Trust {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

Verdict refuse(Verdict verdict, std::string reason) {
  verdict.accepted = false;
  verdict.reason = std::move(reason);
  return verdict;
}

// Every check that does not need the message. On success *key is the
// signer's key and *signature the parsed signature.
Verdict checkSignature(const KeyRing& keys, std::string_view signatureText, const Expectation& expected,
                       Signature& signature, const PublicKey*& key) {
  Verdict verdict;
  std::string why;
  auto parsed = parseSignature(signatureText, &why);
  if (!parsed) return refuse(verdict, why);
  signature = std::move(*parsed);
  verdict.keyId = keyIdText(signature.keyId);
  key = keys.find(signature.keyId);
  if (key == nullptr) return refuse(verdict, "signed by a key that is not trusted");
  if (!commentSignatureValid(signature, *key)) return refuse(verdict, "trusted comment signature invalid");
  auto comment = parseTrustedComment(signature.trustedComment, &why);
  if (!comment) return refuse(verdict, why);
  verdict.comment = *comment;
  if (!comment->file) return refuse(verdict, "trusted comment names no file");
  if (*comment->file != expected.fileName) {
    return refuse(verdict, "signature is for " + *comment->file + ", not " + expected.fileName);
  }
  if (expected.version) {
    if (!comment->version) return refuse(verdict, "trusted comment has no version");
    if (*comment->version != *expected.version) {
      return refuse(verdict, "signed version " + std::to_string(*comment->version) + " is not the announced " +
                                 std::to_string(*expected.version));
    }
  }
  if (expected.installedVersion && comment->version && *comment->version < *expected.installedVersion) {
    return refuse(verdict, "signed version " + std::to_string(*comment->version) + " is older than the installed " +
                               std::to_string(*expected.installedVersion));
  }
  if (comment->expires && *comment->expires < expected.now) {
    return refuse(verdict, "signature expired at " + utcTimeText(*comment->expires));
  }
  return verdict;
}

Verdict finish(Verdict verdict, bool messageValid) {
  if (!messageValid) return refuse(verdict, "signature does not match the file");
  verdict.accepted = true;
  verdict.reason.clear();
  return verdict;
}

}  // namespace

KeyRing::KeyRing(const std::vector<std::string>& lines) : m_required(!lines.empty()) {
  for (const std::string& line : lines) {
    if (auto key = parsePublicKey(line)) {
      m_keys.push_back(*key);
    } else {
      m_malformed.push_back(line);
    }
  }
}

const PublicKey* KeyRing::find(const KeyId& id) const {
  for (const PublicKey& key : m_keys) {
    if (key.id == id) return &key;
  }
  return nullptr;
}

Verdict verifyBytes(const KeyRing& keys, std::string_view signatureText, std::string_view data,
                    const Expectation& expected) {
  Signature signature;
  const PublicKey* key = nullptr;
  Verdict verdict = checkSignature(keys, signatureText, expected, signature, key);
  if (!verdict.reason.empty()) return verdict;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (signature.algorithm == SignatureAlgorithm::Legacy) {
    return finish(verdict, messageSignatureValid(signature, *key, bytes, data.size()));
  }
  PrehashStream hash;
  hash.update(bytes, data.size());
  const auto digest = hash.finish();
  return finish(verdict, messageSignatureValid(signature, *key, digest.data(), digest.size()));
}

Verdict verifyFile(const KeyRing& keys, std::string_view signatureText, const std::string& path,
                   const Expectation& expected) {
  Signature signature;
  const PublicKey* key = nullptr;
  Verdict verdict = checkSignature(keys, signatureText, expected, signature, key);
  if (!verdict.reason.empty()) return verdict;
  FilePtr file(Platform::openFile(path, "rb"));
  if (!file) return refuse(verdict, "cannot read the file");
  std::vector<unsigned char> buffer(1 << 20);
  if (signature.algorithm == SignatureAlgorithm::Legacy) {
    std::vector<unsigned char> whole;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
      if (whole.size() + got > MAX_LEGACY_SIGNED_SIZE) {
        return refuse(verdict, "file too large for a legacy signature");
      }
      whole.insert(whole.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (std::ferror(file.get())) return refuse(verdict, "cannot read the file");
    return finish(verdict, messageSignatureValid(signature, *key, whole.data(), whole.size()));
  }
  PrehashStream hash;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) hash.update(buffer.data(), got);
  if (std::ferror(file.get())) return refuse(verdict, "cannot read the file");
  const auto digest = hash.finish();
  return finish(verdict, messageSignatureValid(signature, *key, digest.data(), digest.size()));
}

std::string fileNameOfUrl(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string signatureUrlOf(std::string_view url) {
  const std::size_t end = url.find_first_of("?#");
  if (end == std::string_view::npos) return std::string(url) + ".minisig";
  return std::string(url.substr(0, end)) + ".minisig" + std::string(url.substr(end));
}

}  // namespace Trust
