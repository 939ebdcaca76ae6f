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
#include <optional>
#include <string>

#include "platform/clock.h"
#include "trust/verifier.h"

namespace Analytics {
class Reporter;
}

class SignatureCheck {
 public:
  SignatureCheck(const Trust::KeyRing& keys, Analytics::Reporter& analytics, Platform::Clock clock);

  // Whether downloads are checked at all.
  bool required() const { return m_keys.required(); }

  // A version document fetched from url, whose body is given. True when
  // signatures are not required.
  bool checkDocument(const std::string& url, const std::string& body) const;

  // A package downloaded from url into the file at path (UTF-8): signed for
  // the URL's file name and the announced version, not below the installed
  // one (nothing: no installed version to compare with). Read once, before
  // anything unpacks it. True when signatures are not required.
  bool checkPackage(const std::string& url, const std::string& path, std::uint64_t announcedVersion,
                    std::optional<std::uint64_t> installedVersion) const;

  // The signature file at url + ".minisig" (query kept): false with the
  // reason when it cannot be fetched, is missing, or exceeds the size a
  // signature file can have (the transfer stops there).
  static bool fetchSignature(const std::string& url, std::string& text, std::string& failure);

 private:
  // Logs an acceptance with the time since started (fetch and check), or
  // reports the refusal.
  bool Judge_(const std::string& url, const Trust::Verdict& verdict,
              std::chrono::steady_clock::time_point started) const;

  const Trust::KeyRing& m_keys;
  Analytics::Reporter& m_analytics;
  Platform::Clock m_clock;
};
