#pragma once
// Checks a downloaded file against its minisign signature and the keys a
// deployment trusts, and what the signature's trusted comment binds: the file
// name asked for (a valid signature of another file does not count), the
// version announced for it, no version below the installed one, and no
// expired signature.
//
// Thread-safe: a KeyRing is read-only after construction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/minisign.h"
#include "trust/trustedcomment.h"

namespace Trust {

// The trusted keys of a deployment, from their base64 lines. A line that is
// not a key is left out (and listed in malformed()), but a ring made from a
// non-empty list stays required() even when no line was a key, so that a
// damaged key list never turns checking off.
class KeyRing {
 public:
  KeyRing() = default;
  explicit KeyRing(const std::vector<std::string>& lines);

  // Whether signatures are checked at all: the list named at least one line.
  bool required() const { return m_required; }
  const std::vector<PublicKey>& keys() const { return m_keys; }
  const std::vector<std::string>& malformed() const { return m_malformed; }
  // The key with this id, or null.
  const PublicKey* find(const KeyId& id) const;

 private:
  bool m_required = false;
  std::vector<PublicKey> m_keys;
  std::vector<std::string> m_malformed;
};

// What the downloaded file must be.
struct Expectation {
  // The name asked for: the last segment of the URL's path.
  std::string fileName;
  // The version announced for a package; nothing for a version document.
  std::optional<std::uint64_t> version;
  // The version installed now, when there is one: a signed version below it
  // is a rollback.
  std::optional<std::uint64_t> installedVersion;
  // Now, in seconds since 1970 (UTC), for the expiry.
  std::int64_t now = 0;
};

struct Verdict {
  bool accepted = false;
  // Why it was refused; empty when accepted.
  std::string reason;
  // The signature's key id as minisign prints it; empty when there was no
  // readable signature.
  std::string keyId;
  TrustedComment comment;
  // Refused although a trusted signature for this file name was read: it
  // vouches for other bytes or another version than these. Another copy of
  // the file (a mirror's) may pass.
  bool otherContent = false;
};

// The largest file a legacy ("Ed") signature is checked on: that form needs
// the whole file in memory. Prehashed ("ED") signatures, minisign's and
// morvik-pack's default, stream any size.
constexpr std::uint64_t MAX_LEGACY_SIGNED_SIZE = 256ull << 20;

// The checks, in order: signature parsable, key trusted, trusted comment
// signed, comment parsable, file name, version, rollback, expiry, and last
// the message itself. verifyBytes takes the message in memory; verifyFile
// reads the file at the UTF-8 path once (streaming for the prehashed form)
// and only after every other check passed.
Verdict verifyBytes(const KeyRing& keys, std::string_view signatureText, std::string_view data,
                    const Expectation& expected);
Verdict verifyFile(const KeyRing& keys, std::string_view signatureText, const std::string& path,
                   const Expectation& expected);

// The last segment of a URL's path (no query or fragment), the name that a
// signature's "file=" must give.
std::string fileNameOfUrl(std::string_view url);
// Where the signature of the file at this URL lies: its path plus ".minisig",
// the query and fragment kept after it.
std::string signatureUrlOf(std::string_view url);

}  // namespace Trust
