// clang-format off
// <windows.h> comes first: the other system headers depend on it.
#include <windows.h>
#include <io.h>
// clang-format on

#include "platform/files.h"
#include "widetext.h"

namespace Platform {

namespace {
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
}  // namespace

// Writes seconds (since 1970, UTC) on success and leaves it alone on failure.
bool fileCreationTime(const std::string& path, std::int64_t& seconds) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  const std::int64_t ticks = (static_cast<std::int64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                             static_cast<std::int64_t>(data.ftCreationTime.dwLowDateTime);
  // Floor division, so that a time before 1970 is not rounded towards it.
  const std::int64_t delta = ticks - kUnixEpochInFileTime;
  // There are 10000000 ticks to a second. A delta of -1 gives -(10000000 / 10000000) = -1, where
  // plain division would give 0; -10000000 also gives -1.
  seconds = delta >= 0 ? delta / 10000000 : -((-delta + 9999999) / 10000000);
  return true;
}

// Windows files carry no POSIX permission bits, so the request succeeds without doing anything.
bool setFilePermissions(const std::string&, unsigned) {
  return true;
}

unsigned fileCreationMask() {
  return 0;
}

bool freeDiskSpace(const std::string& path, std::uint64_t& bytes) {
  ULARGE_INTEGER available{};
  // The first result is the space available to the calling user, which a disk quota can make
  // smaller than the free space of the volume.
  if (!::GetDiskFreeSpaceExW(toWide(path).c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  return true;
}

namespace {

// The absolute form of a path with backslashes, "." and ".." resolved; empty
// when the platform refuses it.
std::wstring FullPath_(const std::string& path) {
  const std::wstring wide = toWide(path);
  // Asked with no buffer, the call returns the size including the terminating zero; the second
  // call returns the length without it. For "C:\a" that is 5, then 4.
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  // A result of size or more means the buffer no longer suffices, as when the current directory
  // changed between the calls.
  if (written == 0 || written >= size) return {};
  full.resize(written);
  return full;
}

}  // namespace

// Compares the absolute forms as text, so neither path has to exist. A path that cannot be
// resolved counts as outside.
bool pathIsInside(const std::string& path, const std::string& dir) {
  if (path.empty() || dir.empty()) return false;
  const std::wstring inner = FullPath_(path);
  std::wstring outer = FullPath_(dir);
  if (inner.empty() || outer.empty()) return false;
  // The closing backslash keeps "C:\games2\x" from counting as inside "C:\games". A root such as
  // "C:\" already has one.
  if (outer.back() != L'\\') outer += L'\\';
  // The directory itself is not inside itself. This also guarantees that inner has the characters
  // compared below.
  if (inner.size() <= outer.size()) return false;
  const int length = static_cast<int>(outer.size());
  // Ordinal comparison ignoring case, independent of the user's language.
  return ::CompareStringOrdinal(inner.c_str(), length, outer.c_str(), length, TRUE) == CSTR_EQUAL;
}

bool clearFileAttributes(const std::string& path) {
  const std::wstring wide = toWide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // A file that does not exist has nothing to clear and counts as success; other errors do not.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  // Directories too: RemoveDirectoryW refuses a read-only one.
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  // The other attributes, such as hidden, are written back as they were.
  return ::SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

bool syncFile(std::FILE* file) {
  // The C library's own buffer has to reach the system first, or FlushFileBuffers would not
  // include it.
  if (file == nullptr || std::fflush(file) != 0) return false;
  const intptr_t handle = ::_get_osfhandle(::_fileno(file));
  if (handle == -1) return false;
  return ::FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

}  // namespace Platform
