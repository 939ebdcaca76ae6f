#pragma once
// The sandbox's resource packages (zip archives made from bytes in memory)
// and its file helpers. The CDN packages are written with morvik-pack's library.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sandbox {

struct PackageEntry {
  std::string name;     // path inside the archive, "/" separated; ends in "/" for a directory
  std::string content;  // file bytes (ignored for directories)
  bool executable = false;
};

// Writes the entries to zipPath (replacing it) with Unix "version made by"
// and the entries' mode bits in the external attributes. False on any error.
bool writeZip(const std::filesystem::path& zipPath, const std::vector<PackageEntry>& entries);

// Lower-case hexadecimal MD5 of the bytes.
std::string md5Hex(const std::string& bytes);

// Whole-file helpers; false / empty on error.
bool readWholeFile(const std::filesystem::path& path, std::string& out);
bool writeWholeFile(const std::filesystem::path& path, const std::string& content, bool executable = false);

// Pseudo-random, incompressible bytes (padding that makes packages large).
std::string paddingBytes(std::size_t size, std::uint32_t seed);

}  // namespace sandbox
