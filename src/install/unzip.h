#pragma once
// Unpacking of downloaded zip packages into an installation directory, with
// progress reports to an unzip observer.

#include <string>

#include "install/unzipobserver.h"

namespace MiscUtil {

// Result codes of unpacking, as they appear in log lines and analytics
// texts. Failures of the zip reader carry its own code negated (1 read or
// write error, 102 bad parameter, 103 damaged archive, 104 internal error,
// 105 CRC mismatch); the others are the unpacker's own.
enum UnzipCode : int {
  UNZIP_OK = 0,
  UNZIP_OPEN_FAILED = 200,      // the archive is missing, unreadable or not a zip
  UNZIP_TARGET_FAILED = 201,    // the target file or a directory on its way cannot be written
  UNZIP_UNSAFE_NAME = 202,      // the entry would land outside the destination
  UNZIP_NAME_TOO_LONG = 203,    // the entry's path has UNZIP_MAX_ENTRY_PATH characters or more
  UNZIP_TOO_MANY_ENTRIES = 204  // more entries than an int can count
};

inline constexpr std::size_t UNZIP_MAX_ENTRY_PATH = 260;

// Unpacks every entry of the zip at zipPath into destDir (which ends in a
// separator and exists), dropping the first `levels` path levels of each
// entry; entries with nothing left after dropping are skipped. A target that
// cannot be written is renamed to target + ".tmp" and extracted once more.
//
// The result follows the last entry: true when it was extracted or skipped,
// false when it failed twice or its information could not be read; a failure
// of an earlier entry is reported (analytics error event) but does not change
// the result. Exceptions that always give false: the archive cannot be read,
// or an entry was refused because its path is absolute, names a drive, has a
// ".." component or is too long; refused entries are never written.
//
// On POSIX the owner/group/others permission bits recorded in the archive are
// applied to extracted files; setuid, setgid and sticky bits never are, and
// symbolic link entries are skipped. Runs on the calling thread (the
// downloader's); blocks until done. observer (may be null) hears of the
// unpacking on this thread: once at the start, before each entry that is not
// skipped, and once at the end with the result.
bool unzipFile(const std::string& zipPath, const std::string& destDir, int levels, UnzipObserver* observer);

}  // namespace MiscUtil
