#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "platform/filenames.h"

namespace Platform {

// POSIX file names are bytes; the launcher's UTF-8 text is used as it is.

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  return path.string();
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

void* openZipReader(const std::string& path) {
  return unzOpen64(path.c_str());
}

void* createZipWriter(const std::string& path) {
  return zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
}

}  // namespace Platform
