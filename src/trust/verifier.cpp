/*
 * Decides whether a message may be accepted, given its signature text, a ring of trusted keys and
 * what the caller expects of it. Both entry points first run the same checks that need only the
 * signature, then hand the message, or its digest for the prehashed form, to the signature check.
 * The verdict carries the state between these steps: an empty reason means nothing has been
 * refused so far, and acceptance is set only at the very end. The URL helpers give the name to
 * expect and the place of the signature.
 */
#include "trust/verifier.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "fs/filehandle.h"
#include "platform/filenames.h"

namespace Trust {
namespace {

// The reason must not be empty, since verifyBytes and verifyFile take an empty reason from
// CheckSignature_ as a pass. Fields already set, such as keyId, stay in the verdict for the
// caller.
Verdict Refuse_(Verdict verdict, std::string reason) {
  verdict.accepted = false;
  verdict.reason = std::move(reason);
  return verdict;
}

// Every check that does not need the message. On success *key is the
// signer's key and *signature the parsed signature.
Verdict CheckSignature_(const KeyRing& keys, std::string_view signatureText, const Expectation& expected,
                        Signature& signature, const PublicKey*& key) {
  Verdict verdict;
  std::string why;
  auto parsed = parseSignature(signatureText, &why);
  if (!parsed) return Refuse_(verdict, why);
  signature = std::move(*parsed);
  verdict.keyId = keyIdText(signature.keyId);
  // Points into the ring's own vector, so it is valid only as long as the ring.
  key = keys.find(signature.keyId);
  if (key == nullptr) return Refuse_(verdict, "signed by a key that is not trusted");
  // The comment's own signature comes before the parsing of its text, so no name, version or
  // expiry is taken from an unsigned comment.
  if (!commentSignatureValid(signature, *key)) return Refuse_(verdict, "trusted comment signature invalid");
  auto comment = parseTrustedComment(signature.trustedComment, &why);
  if (!comment) return Refuse_(verdict, why);
  verdict.comment = *comment;
  if (!comment->file) return Refuse_(verdict, "trusted comment names no file");
  if (*comment->file != expected.fileName) {
    return Refuse_(verdict, "signature is for " + *comment->file + ", not " + expected.fileName);
  }
  if (expected.version) {
    if (!comment->version) return Refuse_(verdict, "trusted comment has no version");
    if (*comment->version != *expected.version) {
      // With 7 announced and 6 signed, another mirror may hold the right copy. The rollback and
      // expiry refusals below leave the flag false.
      verdict.otherContent = true;
      return Refuse_(verdict, "signed version " + std::to_string(*comment->version) + " is not the announced " +
                                  std::to_string(*expected.version));
    }
  }
  // An equal version passes: with 5 installed, a signed 5 goes on and a signed 4 is refused. A
  // comment without a version skips this check.
  if (expected.installedVersion && comment->version && *comment->version < *expected.installedVersion) {
    return Refuse_(verdict, "signed version " + std::to_string(*comment->version) + " is older than the installed " +
                                std::to_string(*expected.installedVersion));
  }
  // The signature still counts in the very second it expires.
  if (comment->expires && *comment->expires < expected.now) {
    return Refuse_(verdict, "signature expired at " + utcTimeText(*comment->expires));
  }
  return verdict;
}

Verdict Finish_(Verdict verdict, bool messageValid) {
  if (!messageValid) {
    verdict.otherContent = true;
    return Refuse_(verdict, "signature does not match the file");
  }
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
  Verdict verdict = CheckSignature_(keys, signatureText, expected, signature, key);
  // A pass here is not acceptance yet: accepted stays false until Finish_ sees a valid message
  // signature.
  if (!verdict.reason.empty()) return verdict;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (signature.algorithm == SignatureAlgorithm::Legacy) {
    return Finish_(verdict, messageSignatureValid(signature, *key, bytes, data.size()));
  }
  PrehashStream hash;
  hash.update(bytes, data.size());
  const auto digest = hash.finish();
  return Finish_(verdict, messageSignatureValid(signature, *key, digest.data(), digest.size()));
}

Verdict verifyFile(const KeyRing& keys, std::string_view signatureText, const std::string& path,
                   const Expectation& expected) {
  Signature signature;
  const PublicKey* key = nullptr;
  Verdict verdict = CheckSignature_(keys, signatureText, expected, signature, key);
  if (!verdict.reason.empty()) return verdict;
  Files::FileHandle file(Platform::openFile(path, "rb"));
  if (!file) return Refuse_(verdict, "cannot read the file");
  std::vector<unsigned char> buffer(1 << 20);
  if (signature.algorithm == SignatureAlgorithm::Legacy) {
    std::vector<unsigned char> whole;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
      // Tested before the append, so whole never grows past the limit; a file of exactly that size
      // passes.
      if (whole.size() + got > MAX_LEGACY_SIGNED_SIZE) {
        return Refuse_(verdict, "file too large for a legacy signature");
      }
      whole.insert(whole.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells a complete
    // read from a broken one.
    if (std::ferror(file.get())) return Refuse_(verdict, "cannot read the file");
    return Finish_(verdict, messageSignatureValid(signature, *key, whole.data(), whole.size()));
  }
  PrehashStream hash;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) hash.update(buffer.data(), got);
  if (std::ferror(file.get())) return Refuse_(verdict, "cannot read the file");
  const auto digest = hash.finish();
  return Finish_(verdict, messageSignatureValid(signature, *key, digest.data(), digest.size()));
}

std::string fileNameOfUrl(std::string_view url) {
  // The query is cut off first because it may hold a slash: "a/b.zip?x=c/d" gives "b.zip". A path
  // that ends in a slash gives an empty name.
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "a/b.zip?17" becomes "a/b.zip.minisig?17".
std::string signatureUrlOf(std::string_view url) {
  const std::size_t end = url.find_first_of("?#");
  if (end == std::string_view::npos) return std::string(url) + ".minisig";
  return std::string(url.substr(0, end)) + ".minisig" + std::string(url.substr(end));
}

}  // namespace Trust
