#pragma once
// Repair of damaged or missing installed files by fetching only their
// compressed data from the package they were installed from, with HTTP range
// requests; the installation manifest knows where each file's bytes lie.
//
// Each fetched file is inflated beside its target while its size, CRC-32 and
// SHA-256 are checked against the manifest, and only a file that matches
// replaces the installed one (by rename, with the locked-file set-aside of the
// package installation). A file is therefore either as it was or repaired,
// whatever happens on the way.
//
// Threads: one repair at a time per object, on the calling thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/verify.h"

namespace Net {
class HttpSession;
}

class RangeRepair {
 public:
  struct Tuning {
    // Files whose data lie at most this many bytes apart are fetched in one
    // range (the bytes between are the next entry's local header).
    std::uint64_t mergeGap = 4096;
    std::chrono::milliseconds connectTimeout{10000};
    // Without a byte for this long a request fails.
    std::chrono::milliseconds stallTimeout{30000};
  };

  // What became of the files of one package.
  enum class PackageOutcome {
    Repaired,       // every file was fetched, checked and put in place
    NeedsPackage,   // the package at the URL is not the recorded one any more (size, range or content differs,
                    // or ranges are ignored): it has to be installed whole
    NetworkFailed,  // the server could not be reached or the transfer broke off; the next run tries again
    WriteFailed,    // a file could not be written or put in place
  };

  struct PackageResult {
    std::string manifest;
    std::string url;
    PackageOutcome outcome = PackageOutcome::Repaired;
    std::string reason;  // why not Repaired
    std::vector<std::string> repaired;
    std::vector<std::string> notRepaired;
  };

  struct Result {
    std::vector<PackageResult> packages;
    std::uint64_t bytesFetched = 0;  // body bytes received
    bool allRepaired() const;
  };

  // Told the compressed bytes fetched so far and the bytes to fetch.
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

  RangeRepair(std::string projectDir, Net::HttpSession& session);
  RangeRepair(std::string projectDir, Net::HttpSession& session, Tuning tuning);

  // Repairs the files of problems (from Install::verifyFiles), package by
  // package. Logs each package's outcome.
  Result repair(const std::vector<Install::FoundProblem>& problems, const Progress& progress = {});

 private:
  std::string m_projectDir;
  Net::HttpSession& m_session;
  Tuning m_tuning;
};

const char* packageOutcomeText(RangeRepair::PackageOutcome outcome);
