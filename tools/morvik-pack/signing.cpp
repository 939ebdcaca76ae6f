/*
 * Creates and loads the signing key, writes a detached .minisig file next to each version document
 * and zip of a CDN tree, and checks those signatures again. Signing and verifying take their files
 * from the same listing and derive a package's version from its path in the same way, so what one
 * writes into the trusted comment is what the other expects. A zip is bound to its version, while
 * a version document can carry an expiry time instead.
 */
#include "signing.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

#include "cdnlayout.h"
#include "fs/atomicfile.h"
#include "platform/filenames.h"
#include "trust/trustedcomment.h"

namespace morvikpack {
namespace {

namespace fs = std::filesystem;

std::string Utf8_(const fs::path& path) {
  return Platform::utf8FromPath(path);
}

// Compares the whole path relative to the tree, so a copy of a version document in some other
// directory does not count as one.
bool IsVersionDocument_(const fs::path& relative) {
  const std::string name = Utf8_(relative);
  for (Environment env : {Environment::Production, Environment::Pre, Environment::Review}) {
    if (name == versionDocumentName(env)) return true;
  }
  return false;
}

// The version documents and zips of the tree, relative to it, in a stable order.
std::vector<fs::path> SignableFiles_(const fs::path& cdnDir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(cdnDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path relative = it->path().lexically_relative(cdnDir);
    // A signature such as "a.zip.minisig" has the extension ".minisig", so signing a tree a second
    // time does not sign the signatures of its zips.
    if (relative.extension() == ".zip" || IsVersionDocument_(relative)) files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::uint64_t> Decimal_(const std::string& text) {
  int version = 0;
  if (!parseVersion(text, version)) return std::nullopt;
  return static_cast<std::uint64_t>(version);
}

}  // namespace

// Writes the secret key first and the public key second, so no public file appears for a secret
// that could not be saved. publicLine is set only when both files are written.
bool generateKeyFiles(const fs::path& secretPath, const fs::path& publicPath, std::string& publicLine,
                      std::string& error) {
  std::error_code ec;
  // A new pair would not match the public key already given out for the old one. The public file
  // has no such check and is replaced.
  if (fs::exists(secretPath, ec)) {
    error = Utf8_(secretPath) + " exists; not replacing a secret key";
    return false;
  }
  auto pair = Trust::generateKeyPair();
  if (!pair) {
    error = "cannot start libsodium";
    return false;
  }
  const std::string secretText = Trust::secretKeyFileText(pair->secretKey, "morvik-pack secret key");
  std::string ioError;
  if (Files::replaceFileContent(Utf8_(secretPath), secretText, &ioError) != Files::FileIoResult::Ok) {
    error = "cannot write " + Utf8_(secretPath) + ": " + ioError;
    return false;
  }
  fs::permissions(secretPath, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (Files::replaceFileContent(Utf8_(publicPath), Trust::publicKeyFileText(pair->publicKey), &ioError) !=
      Files::FileIoResult::Ok) {
    error = "cannot write " + Utf8_(publicPath) + ": " + ioError;
    return false;
  }
  publicLine = Trust::publicKeyLine(pair->publicKey);
  return true;
}

// Leaves key untouched unless the file was both read and parsed.
bool loadSecretKey(const fs::path& path, Trust::SecretKey& key, std::string& error) {
  std::string text;
  if (Files::readWholeFile(Utf8_(path), text, &error) != Files::FileIoResult::Ok) {
    error = "cannot read " + Utf8_(path) + ": " + error;
    return false;
  }
  std::string why;
  auto parsed = Trust::parseSecretKeyFile(text, &why);
  if (!parsed) {
    error = Utf8_(path) + ": " + why;
    return false;
  }
  key = *parsed;
  return true;
}

// Reads the version from the directory that holds the file: "12/game.zip" gives 12 and
// "special/review_7/game.zip" gives 7. A file at the top of the tree, or one nested in any other
// way, has no version.
std::optional<std::uint64_t> packageVersionOf(const fs::path& relative) {
  const fs::path dir = relative.parent_path();
  if (dir.empty()) return std::nullopt;
  const std::string last = Utf8_(dir.filename());
  if (dir.parent_path().empty()) return Decimal_(last);
  // 7 is the length of "review_", so only the part after the prefix is parsed as a number.
  if (Utf8_(dir.parent_path()) == "special" && last.rfind("review_", 0) == 0) return Decimal_(last.substr(7));
  return std::nullopt;
}

bool signTreeFile(const fs::path& cdnDir, const fs::path& relative, const Trust::SecretKey& key,
                  std::optional<std::int64_t> documentExpiry, std::string& error) {
  const fs::path file = cdnDir / relative;
  const bool document = IsVersionDocument_(relative);
  const std::optional<std::uint64_t> version = document ? std::nullopt : packageVersionOf(relative);
  // A zip without a version is refused, because its signature could not say which version it
  // belongs to.
  if (!document && !version) {
    error = "not signing " + Utf8_(relative) + ": it lies outside a version directory";
    return false;
  }
  Trust::PrehashStream hash;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(Platform::openFile(Utf8_(file), "rb"), &std::fclose);
  if (!in) {
    error = "cannot read " + Utf8_(file);
    return false;
  }
  // Hashing in pieces of 1 MiB keeps memory use independent of the package size.
  std::vector<unsigned char> buffer(1 << 20);
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) hash.update(buffer.data(), got);
  // fread returns 0 at the end of the file and on an error alike. Without this test a file read
  // only in part would be signed as if it were whole.
  if (std::ferror(in.get())) {
    error = "cannot read " + Utf8_(file);
    return false;
  }
  const auto digest = hash.finish();
  // Only the bare file name goes into the comment, so "12/game.zip" and "13/game.zip" differ there
  // by version alone. The expiry is passed on for documents only.
  const std::string comment =
      Trust::trustedCommentText(Utf8_(relative.filename()), version, document ? documentExpiry : std::nullopt);
  const std::string signature =
      Trust::signatureFileText(key, Trust::SignatureAlgorithm::Prehashed, digest.data(), digest.size(), comment);
  std::string ioError;
  if (Files::replaceFileContent(Utf8_(file) + ".minisig", signature, &ioError) != Files::FileIoResult::Ok) {
    error = "cannot write " + Utf8_(file) + ".minisig: " + ioError;
    return false;
  }
  return true;
}

// Stops at the first file that fails; signatures written before it stay on disk. The summary is
// reported once, after the last file.
bool signTree(const fs::path& cdnDir, const Trust::SecretKey& key, std::optional<std::int64_t> documentExpiry,
              const ProgressFn& progress, std::string& error) {
  int count = 0;
  for (const fs::path& relative : SignableFiles_(cdnDir)) {
    if (!signTreeFile(cdnDir, relative, key, documentExpiry, error)) return false;
    ++count;
  }
  progress("signed " + std::to_string(count) + " files of " + Utf8_(cdnDir) + " with key " + Trust::keyIdText(key.id));
  return true;
}

// Goes on after a failure and adds one problem for each file that fails, so a single run shows
// them all. signedFiles counts accepted signatures only; a tree with nothing to sign gives no
// problems and a count of 0.
std::vector<std::string> verifyTreeSignatures(const fs::path& cdnDir, const Trust::KeyRing& keys, std::int64_t now,
                                              int& signedFiles) {
  std::vector<std::string> problems;
  signedFiles = 0;
  for (const fs::path& relative : SignableFiles_(cdnDir)) {
    const std::string name = Utf8_(relative);
    std::string signature;
    std::string ioError;
    if (Files::readWholeFile(Utf8_(cdnDir / relative) + ".minisig", signature, &ioError) != Files::FileIoResult::Ok) {
      problems.push_back(name + ": no signature (" + name + ".minisig)");
      continue;
    }
    Trust::Expectation expected;
    expected.fileName = Utf8_(relative.filename());
    // Left unset for a version document, matching signTreeFile, which puts no version into a
    // document's comment.
    if (!IsVersionDocument_(relative)) expected.version = packageVersionOf(relative);
    expected.now = now;
    if (!IsVersionDocument_(relative) && !expected.version) {
      problems.push_back(name + ": a package outside a version directory");
      continue;
    }
    const Trust::Verdict verdict = Trust::verifyFile(keys, signature, Utf8_(cdnDir / relative), expected);
    if (!verdict.accepted) {
      problems.push_back(name + ": signature refused" + (verdict.keyId.empty() ? "" : " (key " + verdict.keyId + ")") +
                         ": " + verdict.reason);
      continue;
    }
    ++signedFiles;
  }
  return problems;
}

}  // namespace morvikpack
