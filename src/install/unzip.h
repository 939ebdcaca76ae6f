#pragma once
// Unpacking of downloaded zip packages into an installation directory, with
// progress reports to the window through the unzip listener.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/erroreventsink.h"
#include "install/installmanifest.h"
#include "install/unzipobserver.h"

namespace Install {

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

// Free bytes the calling user may write on the file system holding dir;
// false when unknown.
using FreeSpaceQuery = std::function<bool(const std::string& dir, std::uint64_t& bytes)>;

// Unpacks every entry of the zip at zipPath into destDir (which ends in a
// separator and exists), dropping the first `levels` path levels of each
// entry; entries with nothing left after dropping are skipped.
//
// Before anything is written, the space the package needs (the growth of
// every replaced file plus its largest file, from the archive's directory)
// is compared with freeSpace(destDir) (the platform's query when empty); a
// package that does not fit is refused with an ERROR line. Each file entry is
// written completely beside its target and then renamed over it, so an
// installed file is never cut short. A target that cannot be replaced is
// moved to target + ".tmp" and the rename tried once more.
//
// True only when every entry was extracted or skipped; an entry that failed
// (also after the retry), was refused because its path is absolute, names a
// drive, has a ".." component or is too long, or whose information could not
// be read makes the call fail; the other entries are still installed.
// Refused entries are never written.
//
// On POSIX the owner/group/others permission bits recorded in the archive,
// narrowed by the process's file-creation mask, are applied to extracted
// files; setuid, setgid and sticky bits never are, and symbolic link entries
// are skipped. Runs on the calling thread (the downloader's); blocks until
// done. observer (may be null) hears of the unpacking on this thread: once at
// the start, before each entry that is not skipped, and once at the end.
// Failures to read the archive or to install an entry go to reportError as
// error event texts ("launcher:unzipFile:..."), as they happen. installed (may be null) receives a record of
// every file entry installed, for the installation manifest: its path below
// destDir ("/" separated), sizes, CRC, method, SHA-256 and the offset of its
// compressed data in the archive (package index 0).
bool unzipFile(const std::string& zipPath, const std::string& destDir, int levels, UnzipObserver* observer,
               const ErrorEventSink& reportError, const FreeSpaceQuery& freeSpace = {},
               std::vector<ManifestFile>* installed = nullptr);

// Renames the complete file at written over target (whose directory
// exists), with the set-aside of unzipFile for a target that cannot be
// replaced. On failure target is as it was and written stays.
bool placeFile(const std::string& written, const std::string& target);

// Moves every file under stagingDir to the same place under destDir (both end
// in a separator), creating directories on the way. Each installed file is
// replaced by a rename, with the set-aside of unzipFile for a file that
// cannot be replaced; across file systems each file is copied beside its
// target first. False (with a WARNING line per file) when any file could not
// be placed; the others are placed all the same.
bool moveIntoPlace(const std::string& stagingDir, const std::string& destDir);

}  // namespace Install
