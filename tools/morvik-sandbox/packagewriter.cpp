/*
 * Writes zip archives and whole files for the sandbox and makes its filler bytes. Zip building and
 * hashing are delegated to morvikpack, and failures reach the caller as a false result rather than
 * an exception of this code's own. File writes go to a temporary sibling first, then take the
 * final name.
 */
#include "packagewriter.h"

#include <fstream>
#include <random>

#include "packages.h"
#include "zipwriter.h"

namespace sandbox {

bool writeZip(const std::filesystem::path& zipPath, const std::vector<PackageEntry>& entries) {
  morvikpack::ZipWriter zip(zipPath);
  for (const PackageEntry& entry : entries) {
    // The trailing slash alone marks a directory, whose content and executable flag are then
    // ignored. The empty check must come first because back() on an empty string is undefined.
    if (!entry.name.empty() && entry.name.back() == '/') {
      zip.addDirectory(entry.name);
    } else {
      zip.addBytes(entry.name, entry.content, entry.executable);
    }
  }
  return zip.commit();
}

std::string md5Hex(const std::string& bytes) {
  return morvikpack::md5Hex(bytes);
}

bool readWholeFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeWholeFile(const std::filesystem::path& path, const std::string& content, bool executable) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Staying in the target's directory keeps the rename on one filesystem: "a/b.json" is written as
  // "a/b.json.part".
  const std::filesystem::path temp = path.string() + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) return false;
  }
  if (executable) {
    std::filesystem::permissions(
        temp,
        std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add, ec);
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

std::string paddingBytes(std::size_t size, std::uint32_t seed) {
  // The standard fixes mt19937's sequence, so equal size and seed give equal bytes on every run.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

}  // namespace sandbox
