#pragma once
// Checks a package CDN tree as the launcher will meet it: every version a
// version document names has its packages, every zip unpacks cleanly with the
// launcher's own unpacker, the version files inside the packages carry the
// published versions, and every checksum list matches its files.

#include <filesystem>
#include <string>
#include <vector>

#include "packages.h"

namespace morvikpack {

struct VerifyReport {
  std::vector<std::string> problems;  // one line each, naming the file concerned
  int documents = 0;                  // version documents read
  int packages = 0;                   // zip archives unpacked
};

// Unpacks into a scratch directory under the system's temporary directory,
// removed afterwards. Nothing under cdnDir is changed.
VerifyReport verifyCdn(const std::filesystem::path& cdnDir, const ProgressFn& progress);

}  // namespace morvikpack
