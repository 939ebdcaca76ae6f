/*
 * Answers questions about files and changes their modes through Linux and POSIX calls, with
 * std::filesystem used to compare paths. The functions share no state and need no order of calls.
 * Failure is a false result that leaves the reference parameters untouched; only the creation mask
 * has no failure result and falls back to a default.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.h"

namespace Platform {

bool fileCreationTime(const std::string& path, std::int64_t& seconds) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &info) == 0) {
    // Not every file system records a birth time; stx_mask tells whether it was filled in, and the
    // inode change time stands in otherwise.
    seconds = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
    return true;
  }
  if (errno != ENOSYS) return false;
  // Kernels before 4.11 have no statx.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  seconds = st.st_ctime;
  return true;
}

bool setFilePermissions(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode & 0777u)) == 0;
}

unsigned fileCreationMask() {
  // umask() can only be read by setting it, which would race with other
  // threads creating files; the kernel shows it here since Linux 4.7.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    char* end = nullptr;
    // "Umask:" is six characters long and strtoul skips the tab after it, so "Umask:\t0022" gives
    // octal 022.
    const unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
    if (end != line.c_str() + 6) return static_cast<unsigned>(mask & 0777u);
  }
  // Unknown: the common default, which never grants others write access.
  return 022u;
}

bool freeDiskSpace(const std::string& path, std::uint64_t& bytes) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return false;
  bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  return true;
}

bool pathIsInside(const std::string& path, const std::string& dir) {
  if (path.empty() || dir.empty()) return false;
  std::error_code ec;
  const std::filesystem::path inner = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  const std::filesystem::path outer = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return false;
  auto innerPart = inner.begin();
  for (auto outerPart = outer.begin(); outerPart != outer.end(); ++outerPart, ++innerPart) {
    // A trailing separator leaves an empty last part.
    if (outerPart->empty() && std::next(outerPart) == outer.end()) break;
    // Whole parts are compared, not characters, so /data/mods2 is not inside /data/mods.
    if (innerPart == inner.end() || *innerPart != *outerPart) return false;
  }
  // A part must be left over: /data/mods is not inside /data/mods, but /data/mods/a is.
  return innerPart != inner.end();
}

bool clearFileAttributes(const std::string& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link's target keeps its mode; a missing file
  // counts as success.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return true;
  // Adds only the owner's write bit and keeps the others: 0444 becomes 0644.
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool syncFile(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  // fsync sees only what the kernel holds, so the stdio buffer has to be flushed first.
  return ::fsync(::fileno(file)) == 0;
}

}  // namespace Platform
