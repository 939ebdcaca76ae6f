#pragma once
// Small helpers shared by the tests.

#include <cstddef>
#include <filesystem>
#include <string>

namespace morvik_test {

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path as UTF-8 text ending in the platform's separator, as the
  // launcher's directory values do.
  std::string dir() const;

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

// Where tests leave screenshots for people to look at: "test-artifacts" in the
// build directory (MORVIK_BINARY_DIR), else in the temporary directory. Created.
std::filesystem::path artifactDir();

// How often needle occurs in text, overlapping occurrences included.
std::size_t countOf(const std::string& text, const std::string& needle);

// text with every "/" turned into the platform's separator: the form of the
// launcher's own paths, for comparing with them.
std::string nativeSeparators(std::string text);

// Points the launcher's log at a file in a fresh directory and returns what
// has been logged so far (after flushing the log worker).
class LogCapture {
 public:
  LogCapture();
  std::string text() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  TempDir dir_;
  std::filesystem::path file_;
};

}  // namespace morvik_test
