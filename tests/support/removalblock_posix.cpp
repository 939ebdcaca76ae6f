/*
 * Sets the file's immutable flag on construction and clears it on destruction, but only when
 * setting it worked.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/removalblock.h"

namespace morvik_test {

namespace {

bool setImmutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // The flags are read first and changed by one bit, so that the file's other flags survive both
    // calls.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

RemovalBlock::RemovalBlock(const std::filesystem::path& file) : m_file(file), m_active(setImmutable(file, true)) {}

RemovalBlock::~RemovalBlock() {
  if (m_active) setImmutable(m_file, false);
}

int RemovalBlock::refusalCode() {
  return EPERM;
}

}  // namespace morvik_test
