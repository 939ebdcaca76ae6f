#pragma once
// Signatures of a package CDN tree: every version document and every zip gets
// "<file>.minisig" beside it in minisign's prehashed form, with the trusted
// comment the launcher checks ("file=<name>", and "version=<N>" for a package,
// N from its version directory "N/" or "special/review_N/"; an optional
// "expires=" on the version documents). A publisher may sign with the
// standard minisign tool instead; the key files are minisign's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packages.h"
#include "trust/minisign.h"
#include "trust/verifier.h"

namespace morvikpack {

// Writes a new key pair: the secret key to secretPath (minisign's unencrypted
// form, readable by its owner only) and the public key to publicPath. Refuses
// to replace an existing secret key. The public key line is returned in
// publicLine (what deployment settings list under "trustedKeys").
bool generateKeyFiles(const std::filesystem::path& secretPath, const std::filesystem::path& publicPath,
                      std::string& publicLine, std::string& error);

bool loadSecretKey(const std::filesystem::path& path, Trust::SecretKey& key, std::string& error);

// The version of a package from its directory relative to the CDN directory;
// nothing for a file outside a version directory (a version document).
std::optional<std::uint64_t> packageVersionOf(const std::filesystem::path& relative);

// Signs one file of the tree (relative to cdnDir). Documents get the expiry
// when one is given, packages never.
bool signTreeFile(const std::filesystem::path& cdnDir, const std::filesystem::path& relative,
                  const Trust::SecretKey& key, std::optional<std::int64_t> documentExpiry, std::string& error);

// Signs every version document and every zip of the tree.
bool signTree(const std::filesystem::path& cdnDir, const Trust::SecretKey& key,
              std::optional<std::int64_t> documentExpiry, const ProgressFn& progress, std::string& error);

// Checks every version document and zip of the tree against the keys as the
// launcher would (file name, package version, expiry at `now`); one line per
// problem. signedFiles counts the files that passed.
std::vector<std::string> verifyTreeSignatures(const std::filesystem::path& cdnDir, const Trust::KeyRing& keys,
                                              std::int64_t now, int& signedFiles);

}  // namespace morvikpack
