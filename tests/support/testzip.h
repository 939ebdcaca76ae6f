#pragma once
// Zip archives for tests, written through the launcher's own zip opener, so
// that UTF-8 paths work on every platform.

#include <filesystem>
#include <string>
#include <vector>

namespace morvik_test {

struct ZipEntry {
  std::string name;  // as stored, ends in "/" for a directory entry
  std::string data;
  unsigned unixMode = 0;  // recorded as made on Unix when set
  bool stored = false;    // not deflated
};

// Writes the archive at path (replacing it). False when any step of the
// zip library fails.
bool writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace morvik_test
