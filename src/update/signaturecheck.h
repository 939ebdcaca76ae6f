#pragma once
// The signature check of downloads for the update stages: when the deployment
// trusts keys, every version document and package must carry a valid
// "<file>.minisig" at its URL plus ".minisig" (see trust/verifier.h for what
// the signature binds). A refusal is logged and reported as the analytics
// error event "launcher:signatureRefused:file=<name>, key=<key id>,
// reason=<why>" (key "none" when no signature could be read), and the caller
// treats the download as failed. Without trusted keys nothing is fetched and
// everything passes, as before signatures existed.
//
// Threads: any; each check uses its own HTTP session. keys, analytics and the
// clock must outlive the object.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "trust/verifier.h"

namespace Analytics {
class Reporter;
}

class SignatureCheck {
 public:
  // How a download fared.
  enum class Outcome {
    Accepted,  // also whenever signatures are not required
    Refused,   // no place had a signature that vouches for it
    // Refused, and a trusted signature of this file name vouches for other
    // bytes or another version: another copy of the file may pass.
    OtherContent,
  };

  SignatureCheck(const Trust::KeyRing& keys, Analytics::Reporter& analytics, Platform::Clock clock);

  // Whether downloads are checked at all.
  bool required() const { return m_keys.required(); }

  // The places of one file: where it was fetched from first, then where
  // else it lies (CDN mirrors). The signature is looked for at each place in
  // turn until one is accepted; each refusal is reported on its own. A place
  // that cannot be reached (no answer at all) refuses nothing: it is logged
  // and left, and only when no place could be reached is the check reported
  // once, as one refusal. The file name the signature must give is the
  // first place's.

  // A version document whose body is given.
  Outcome checkDocument(const std::vector<std::string>& places, const std::string& body) const;

  // A package in the file at path (UTF-8): signed for the announced version,
  // not below the installed one (nothing: no installed version to compare
  // with). Read only once a signature passed every other check, before
  // anything unpacks it.
  Outcome checkPackage(const std::vector<std::string>& places, const std::string& path, std::uint64_t announcedVersion,
                       std::optional<std::uint64_t> installedVersion) const;

  // How fetching a signature file went.
  enum class Fetch {
    Fetched,
    Unreachable,  // no answer: the place could not be reached or the connection broke
    Refused,      // an answer that is no signature: not found, another status, too large
  };

  // The signature file at url + ".minisig" (query kept), with the reason
  // when it is not Fetched. A file larger than a signature file can be is
  // not read past that size (the transfer stops there).
  static Fetch fetchSignature(const std::string& url, std::string& text, std::string& failure);

 private:
  using Verify = std::function<Trust::Verdict(const std::string& signature, const Trust::Expectation& expected)>;

  // The loop over the places shared by both checks; verify checks the
  // signature text against the downloaded bytes.
  Outcome Check_(const std::vector<std::string>& places, Trust::Expectation expected, const Verify& verify) const;
  // Logs an acceptance with the time since started (fetch and check), or
  // reports the refusal.
  bool Judge_(const std::string& name, const Trust::Verdict& verdict,
              std::chrono::steady_clock::time_point started) const;

  const Trust::KeyRing& m_keys;
  Analytics::Reporter& m_analytics;
  Platform::Clock m_clock;
};
