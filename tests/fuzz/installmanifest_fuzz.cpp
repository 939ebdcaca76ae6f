// Installation manifests as read back from the disk, where a crash, a full
// disk or a hand may have left anything. What the reader accepts is exactly
// what the writer would have written for it: every path stays inside the
// installation and every data range inside its package.
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "install/installmanifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  Install::InstallManifest manifest;
  std::string reason;
  if (!Install::parseManifest(text, manifest, reason)) {
    FUZZ_CHECK(!reason.empty());
    FUZZ_CHECK(manifest.files.empty() && manifest.packages.empty());
    return 0;
  }
  for (const Install::ManifestFile& file : manifest.files) {
    FUZZ_CHECK(Install::manifestPathIsSafe(file.path));
    FUZZ_CHECK(file.path.front() != '/' && file.path.find(':') == std::string::npos);
    FUZZ_CHECK(("/" + file.path + "/").find("/../") == std::string::npos);
    FUZZ_CHECK(file.package < manifest.packages.size());
    const std::uint64_t packageSize = manifest.packages[file.package].size;
    FUZZ_CHECK(file.dataOffset <= packageSize && file.compressedSize <= packageSize - file.dataOffset);
  }
  FUZZ_CHECK(Install::formatManifest(manifest) == text);
  return 0;
}
