// Checksum lists ("checksums.md5") as delivered in a package, verified
// against a small directory. Every accepted name comes from the text and is
// short, and a list only verifies when every name it lists stays inside the
// list's directory: a file beside the directory is never reached, even when
// the list carries its correct digest.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzzsupport.h"
#include "install/checksum.h"

namespace {

namespace fs = std::filesystem;

std::string packageDir() {
  return fuzz::scratchDir() + "pkg/";
}

void init() {
  fs::create_directories(packageDir() + "sub");
  fuzz::writeFile(packageDir() + "a.txt", "a");
  fuzz::writeFile(packageDir() + "sub/b.bin", std::string("\0\1\2", 3));
  // Digest listed by the "outside" seeds: 5ebe2294ecd0e0f08eab7690d2a6ee69.
  fuzz::writeFile(fuzz::scratchDir() + "secret", "secret");
}

bool staysInside(const std::string& listedName) {
  std::string name = listedName;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const fs::path base = fs::weakly_canonical(packageDir());
  const fs::path resolved = fs::weakly_canonical(fs::path(packageDir()) / name);
  const std::string baseText = base.string() + "/";
  return resolved.string().compare(0, baseText.size(), baseText) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (init(), true);
  (void)initialised;
  const std::string text(fuzz::asText(data, size));
  const std::string listPath = packageDir() + Install::CHECKSUM_LIST_NAME;
  fuzz::writeFile(listPath, text);

  const auto list = Install::parseChecksumFile(listPath);
  bool allInside = true;
  for (const auto& [name, digest] : list) {
    FUZZ_CHECK(!name.empty() && name.size() < Install::CHECKSUM_MAX_NAME);
    FUZZ_CHECK(text.find(name) != std::string::npos);
    allInside = allInside && staysInside(name);
  }

  const bool verified = Install::verifyChecksumFile(listPath);
  if (verified) FUZZ_CHECK(allInside);
  if (list.empty()) FUZZ_CHECK(verified);
  return 0;
}
