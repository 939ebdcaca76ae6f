#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace LAUNCHER::Platform {

bool fileCreationTime(const std::string& path, std::int64_t& seconds) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &info) == 0) {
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

bool clearFileAttributes(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return true;
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool syncFile(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  return ::fsync(::fileno(file)) == 0;
}

}  // namespace LAUNCHER::Platform
