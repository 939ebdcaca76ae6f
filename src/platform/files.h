#pragma once
// File services whose form differs between platforms: creation time,
// permission bits, attributes that block replacing a file.

#include <cstdint>
#include <cstdio>
#include <string>

namespace Platform {

// Creation time of the file or directory in seconds since 1970 (UTC).
// On Linux this is the birth time where the file system reports one (statx),
// otherwise the inode change time, which is the closest the kernel offers:
// it equals the creation time until the entry is renamed, chmod-ed or
// (for a directory) gains or loses an entry. False when the path cannot be
// examined.
bool fileCreationTime(const std::string& path, std::int64_t& seconds);

// Applies the read/write/execute bits of owner, group and others (mode & 0777)
// to a regular file. Setuid, setgid and sticky bits are never set. A no-op
// that succeeds on platforms without POSIX permissions.
bool setFilePermissions(const std::string& path, unsigned mode);

// The file-creation mask of the process (umask on POSIX): the permission bits
// that newly created files never get. 0 on platforms without POSIX
// permissions. Reads the mask without changing it, so any thread may ask.
unsigned fileCreationMask();

// Bytes the calling user may still write on the file system that holds path
// (statvfs f_bavail on POSIX, GetDiskFreeSpaceExA on Windows). False when the
// path cannot be examined. Any thread.
bool freeDiskSpace(const std::string& path, std::uint64_t& bytes);

// Whether path names something inside dir, at any depth, as the platform
// compares paths: on POSIX byte-wise after resolving symbolic links of the
// parts that exist; on Windows without regard to letter case. False when
// either is empty.
bool pathIsInside(const std::string& path, const std::string& dir);

// Lifts attributes that keep a file from being replaced or deleted by its
// owner (read-only). True when nothing needed changing or the path is absent.
bool clearFileAttributes(const std::string& path);

// Pushes a written file's data to the storage device (fsync on POSIX,
// FlushFileBuffers on Windows), so a rename after it never exposes an empty
// file after a power loss. Flushes the stdio buffer first.
bool syncFile(std::FILE* file);

}  // namespace Platform
