// clang-format off
// <windows.h> and minizip's ioapi.h come first: its Windows file functions depend on them.
#include <windows.h>
#include <minizip/ioapi.h>
#include <minizip/iowin32.h>
// clang-format on
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "platform/filenames.h"
#include "widetext.h"

namespace Platform {

std::filesystem::path pathFromUtf8(std::string_view text) {
  // Converted to wide text first, because a path built from narrow text would be read in the
  // system's code page, not as UTF-8.
  return std::filesystem::path(toWide(text));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  return toUtf8(path.native());
}

std::FILE* openFile(const std::string& path, const char* mode) {
  // The mode has to be wide as well. A file that cannot be opened gives null.
  return ::_wfopen(toWide(path).c_str(), toWide(mode).c_str());
}

void* openZipReader(const std::string& path) {
  zlib_filefunc64_def functions;
  // These functions take the file name as wide text, which is why a wchar_t pointer goes through
  // minizip's untyped name parameter below.
  fill_win32_filefunc64W(&functions);
  const std::wstring wide = toWide(path);
  return unzOpen2_64(wide.c_str(), &functions);
}

void* createZipWriter(const std::string& path) {
  zlib_filefunc64_def functions;
  fill_win32_filefunc64W(&functions);
  const std::wstring wide = toWide(path);
  // APPEND_STATUS_CREATE starts a new archive instead of adding to an existing one.
  return zipOpen2_64(wide.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
}

}  // namespace Platform
