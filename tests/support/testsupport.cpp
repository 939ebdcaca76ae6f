/*
 * Gives tests directories of their own, whole-file reading and writing, and a view of the
 * launcher's log. LogCapture builds on the rest: it puts the log file in its TempDir, and text()
 * flushes the log before reading the file back, since lines may still be waiting in the worker.
 */
#include "support/testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "log/log.h"
#include "platform/filenames.h"
#include "platform_traits.h"

namespace morvik_test {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("morvik-test-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false when the name already exists, so a clash draws another number
    // instead of sharing a directory.
    if (std::filesystem::create_directory(path_, ec)) break;
  }
}

std::string TempDir::dir() const {
  return Platform::utf8FromPath(path_) + Platform::PATH_SEPARATOR_TEXT;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the owner's rights from the directory, and then its contents could not
  // be removed. Errors go to ec because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string nativeSeparators(std::string text) {
  for (char& c : text) {
    if (c == '/') c = Platform::PATH_SEPARATOR_TEXT[0];
  }
  return text;
}

std::filesystem::path artifactDir() {
  const char* binary = std::getenv("MORVIK_BINARY_DIR");
  std::filesystem::path dir = binary != nullptr ? std::filesystem::path(binary) / "test-artifacts"
                                                : std::filesystem::temp_directory_path() / "morvik-test-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // Moving on by one character counts overlaps: "aa" occurs twice in "aaa".
  for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++count;
  return count;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

LogCapture::LogCapture() : file_(dir_.path() / "launcher.log") {
  Log::initLogging(file_.string());
}

std::string LogCapture::text() const {
  Log::flushLog();
  return readFile(file_);
}

}  // namespace morvik_test
