#pragma once
// Naming and opening files. Every path in the program is UTF-8 text; these
// calls are where it becomes the form the platform's file calls take (UTF-16
// wide-character calls on Windows, the bytes unchanged on POSIX). Nothing
// else hands a path to fopen, a file stream, std::filesystem or the zip
// library. Any thread.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform_traits.h"

namespace Platform {

// Whether two file names (such as executable names of running processes)
// name the same file here: byte for byte on POSIX, ignoring the case of
// ASCII letters on Windows.
inline bool sameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (FILE_NAMES_IGNORE_CASE) {
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) return false;
  }
  return true;
}

// The path named by UTF-8 text. Invalid UTF-8 never throws: the bytes are
// taken as they are on POSIX and become U+FFFD on Windows.
std::filesystem::path pathFromUtf8(std::string_view text);

// The UTF-8 text of a path.
std::string utf8FromPath(const std::filesystem::path& path);

// std::fopen of a UTF-8 path (_wfopen on Windows); mode as for fopen. Null
// with errno set on failure.
std::FILE* openFile(const std::string& path, const char* mode);

// A minizip reader (unzFile) of the archive at the UTF-8 path, through
// minizip's wide-character file functions on Windows. Null when it cannot
// be opened. Close with unzClose.
void* openZipReader(const std::string& path);

// A minizip writer (zipFile) creating the archive at the UTF-8 path
// (replacing a file there). Null on failure. Close with zipClose.
void* createZipWriter(const std::string& path);

}  // namespace Platform
