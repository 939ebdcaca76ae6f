#include "fs/atomicfile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <system_error>

#include "platform/files.h"

namespace MiscUtil {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void setError(std::string* errorText, std::string text) {
  if (errorText != nullptr) *errorText = std::move(text);
}

// A name no other writer picks, so that two processes replacing the same file
// never write into one temporary file.
std::string temporarySibling(const std::string& path) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof(suffix), ".%016llx", static_cast<unsigned long long>(generator()));
  return path + suffix + ".tmp";
}

}  // namespace

std::string errnoText(int errorNumber) {
  return std::generic_category().message(errorNumber);
}

FileIoResult readWholeFile(const std::string& path, std::string& content, std::string* errorText) {
  content.clear();
  errno = 0;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    setError(errorText, errnoText(errno));
    return FileIoResult::OpenFailed;
  }
  long size = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    setError(errorText, errnoText(errno));
    return FileIoResult::ReadFailed;
  }
  try {
    content.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    // A directory or device can report an absurd size; treat it as unreadable.
    setError(errorText, errnoText(ENOMEM));
    return FileIoResult::ReadFailed;
  }
  errno = 0;
  const std::size_t got = std::fread(content.data(), 1, content.size(), file.get());
  if (got < content.size()) {
    setError(errorText, errnoText(errno != 0 ? errno : EIO));
    content.clear();
    return FileIoResult::ReadFailed;
  }
  return FileIoResult::Ok;
}

FileIoResult replaceFileContent(const std::string& path, std::string_view content, std::string* errorText) {
  const std::string temporary = temporarySibling(path);
  errno = 0;
  FilePtr file(std::fopen(temporary.c_str(), "wb"));
  if (!file) {
    setError(errorText, errnoText(errno));
    return FileIoResult::OpenFailed;
  }
  errno = 0;
  bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  written = LAUNCHER::Platform::syncFile(file.get()) && written;
  int writeError = errno;
  written = std::fclose(file.release()) == 0 && written;
  if (writeError == 0) writeError = errno;
  std::error_code ec;
  if (!written) {
    std::filesystem::remove(temporary, ec);
    setError(errorText, errnoText(writeError != 0 ? writeError : EIO));
    return FileIoResult::WriteFailed;
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    setError(errorText, ec.message());
    return FileIoResult::WriteFailed;
  }
  return FileIoResult::Ok;
}

}  // namespace MiscUtil
