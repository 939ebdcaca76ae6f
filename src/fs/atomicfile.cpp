#include "fs/atomicfile.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <system_error>
#include <thread>

#include "fs/filehandle.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "platform/files.h"

namespace Files {
namespace {

// Opens retried while a replacement holds the file (5 ms apart, 200 ms in all).
constexpr int OPEN_RETRIES = 40;

void SetError_(std::string* errorText, std::string text) {
  if (errorText != nullptr) *errorText = std::move(text);
}

// A name no other writer picks, so that two processes replacing the same file
// never write into one temporary file.
std::string TemporarySibling_(const std::string& path) {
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
  FileHandle file(Platform::openFile(path, "rb"));
  // While a replacement renames a new file over this one, Windows refuses to
  // open it for a moment (access denied); POSIX never does. Retried briefly.
  for (int attempt = 0; !file && errno == EACCES && attempt < OPEN_RETRIES; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    errno = 0;
    file.reset(Platform::openFile(path, "rb"));
  }
  if (!file) {
    const int openError = errno;
    // A directory is there but unreadable on every platform: POSIX opens it
    // and fails the read, Windows refuses the open.
    std::error_code typeError;
    if (std::filesystem::is_directory(Platform::pathFromUtf8(path), typeError)) {
      SetError_(errorText, errnoText(EISDIR));
      return FileIoResult::ReadFailed;
    }
    SetError_(errorText, errnoText(openError));
    return FileIoResult::OpenFailed;
  }
  // Read to the end in blocks: no size passes through a type narrower than
  // the file (long is 32 bits on Windows), and a file that grows meanwhile
  // is read whole.
  std::error_code sizeError;
  const std::uintmax_t expected = std::filesystem::file_size(Platform::pathFromUtf8(path), sizeError);
  try {
    if (!sizeError && expected <= content.max_size()) content.reserve(static_cast<std::size_t>(expected));
    constexpr std::size_t BLOCK = 64 * 1024;
    for (;;) {
      const std::size_t before = content.size();
      content.resize(before + BLOCK);
      errno = 0;
      const std::size_t got = std::fread(content.data() + before, 1, BLOCK, file.get());
      content.resize(before + got);
      if (got < BLOCK) break;
    }
  } catch (const std::exception&) {
    content.clear();
    SetError_(errorText, errnoText(ENOMEM));
    return FileIoResult::ReadFailed;
  }
  // A directory opens on POSIX but cannot be read.
  if (std::ferror(file.get())) {
    SetError_(errorText, errnoText(errno != 0 ? errno : EIO));
    content.clear();
    return FileIoResult::ReadFailed;
  }
  return FileIoResult::Ok;
}

FileIoResult replaceFileContent(const std::string& path, std::string_view content, std::string* errorText,
                                const ReplaceRetry& retry) {
  const std::string temporary = TemporarySibling_(path);
  errno = 0;
  FileHandle file(Platform::openFile(temporary, "wb"));
  if (!file) {
    SetError_(errorText, errnoText(errno));
    return FileIoResult::OpenFailed;
  }
  errno = 0;
  bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
  written = Platform::syncFile(file.get()) && written;
  int writeError = errno;
  written = std::fclose(file.release()) == 0 && written;
  if (writeError == 0) writeError = errno;
  std::error_code ec;
  if (!written) {
    std::filesystem::remove(Platform::pathFromUtf8(temporary), ec);
    SetError_(errorText, errnoText(writeError != 0 ? writeError : EIO));
    return FileIoResult::WriteFailed;
  }
  const std::filesystem::path temporaryPath = Platform::pathFromUtf8(temporary);
  const std::filesystem::path targetPath = Platform::pathFromUtf8(path);
  std::filesystem::rename(temporaryPath, targetPath, ec);
  // Windows refuses to replace a file that another program holds open;
  // such holds (a virus scanner, an indexer) are brief.
  for (int attempt = 1; ec == std::errc::permission_denied && attempt <= retry.attempts; ++attempt) {
    LOG_WARNING("replaceFileContent, %s cannot be replaced yet (%s), try %d of %d", path.c_str(), ec.message().c_str(),
                attempt, retry.attempts);
    retry.pause();
    ec.clear();
    std::filesystem::rename(temporaryPath, targetPath, ec);
  }
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporaryPath, ignored);
    SetError_(errorText, ec.message());
    return FileIoResult::WriteFailed;
  }
  return FileIoResult::Ok;
}

}  // namespace Files
