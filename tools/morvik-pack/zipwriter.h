#pragma once
// Writes one zip archive as the launcher's unpacker reads it: deflated files,
// stored directory entries ending in "/", Unix permission bits in the
// external attributes (so executables stay executable after unpacking).

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvikpack {

class ZipWriter {
 public:
  // Starts the archive in path + ".part" beside path (creating the parent
  // directories). ok() tells whether that worked.
  explicit ZipWriter(std::filesystem::path path);
  // Removes the unfinished archive unless commit() succeeded.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool ok() const { return m_error.empty(); }
  // What went wrong first; empty while all is well.
  const std::string& error() const { return m_error; }

  // Entry names are relative, "/" separated, without "." or ".." parts.
  // Each call returns false (and keeps the first error) after any failure.
  bool addDirectory(const std::string& name);
  bool addBytes(const std::string& name, const std::string& bytes, bool executable);
  // Streams the file in blocks.
  bool addFile(const std::string& name, const std::filesystem::path& source, bool executable);

  // Finishes the archive and renames it onto path, replacing an older one.
  bool commit();

 private:
  bool Open_(const std::string& name, bool directory, bool executable, std::uintmax_t size);
  bool Fail_(const std::string& what);

  std::filesystem::path m_path;
  std::filesystem::path m_partPath;
  void* m_zip = nullptr;
  bool m_committed = false;
  std::string m_error;
};

}  // namespace morvikpack
