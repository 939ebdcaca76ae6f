#include "install/unzip.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "fs/filehandle.h"
#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "log/log.h"
#include "platform/digest.h"
#include "platform/filenames.h"
#include "platform/files.h"

namespace Install {

namespace {

struct ZipCloser {
  void operator()(std::remove_pointer_t<unzFile>* zip) const { unzClose(zip); }
};
using ZipHandle = std::unique_ptr<std::remove_pointer_t<unzFile>, ZipCloser>;

// Closes the entry opened for reading; its result tells whether the CRC held.
class CurrentEntry {
 public:
  explicit CurrentEntry(unzFile zip) : m_zip(zip) {}
  ~CurrentEntry() {
    if (m_zip) unzCloseCurrentFile(m_zip);
  }
  CurrentEntry(const CurrentEntry&) = delete;
  CurrentEntry& operator=(const CurrentEntry&) = delete;
  int close() {
    const int rc = unzCloseCurrentFile(m_zip);
    m_zip = nullptr;
    return rc;
  }

 private:
  unzFile m_zip;
};

constexpr std::size_t READ_BLOCK = 256 * 1024;
constexpr unsigned long HOST_UNIX = 3;
constexpr unsigned TYPE_MASK = 0170000;
constexpr unsigned TYPE_SYMLINK = 0120000;

int ReaderCode_(int rc) {
  return rc < 0 ? -rc : rc;
}

// Entry information that the loop needs, with the path as stored.
struct EntryInfo {
  std::string path;
  unsigned unixMode = 0;   // 0 when the archive was not made on a Unix host
  std::uint64_t size = 0;  // uncompressed; the reader never delivers more
  std::uint64_t compressedSize = 0;
  std::uint32_t crc = 0;
  int method = 0;
};

int ReadEntryInfo_(unzFile zip, std::vector<char>& nameBuffer, EntryInfo& entry) {
  unz_file_info64 info{};
  const int rc = unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return ReaderCode_(rc);
  // The buffer holds any 16-bit name length, so the path is never cut.
  entry.path.assign(nameBuffer.data(), info.size_filename);
  entry.unixMode = ((info.version >> 8) == HOST_UNIX) ? static_cast<unsigned>(info.external_fa >> 16) : 0;
  entry.size = info.uncompressed_size;
  entry.compressedSize = info.compressed_size;
  entry.crc = static_cast<std::uint32_t>(info.crc);
  entry.method = static_cast<int>(info.compression_method);
  return UNZIP_OK;
}

// The path after its levels-th separator; false when nothing follows it
// (the entry is then skipped).
bool StripLevels_(const std::string& path, int levels, std::string& name) {
  std::size_t start = 0;
  for (int seen = 0; seen < levels; ++seen) {
    while (start < path.size() && !Files::isPathSeparator(path[start])) ++start;
    if (start >= path.size()) return false;
    ++start;
  }
  if (start >= path.size()) return false;
  name = path.substr(start);
  return true;
}

// Why an entry must not be written, or UNZIP_OK.
int CheckEntryName_(const EntryInfo& entry, const std::string& name) {
  if (entry.path.size() >= UNZIP_MAX_ENTRY_PATH) return UNZIP_NAME_TOO_LONG;
  // A device or stream name, or one Windows would shorten, must not reach the disk either.
  return Files::isContainedEntryName(name) ? UNZIP_OK : UNZIP_UNSAFE_NAME;
}

std::string ParentOf_(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// The sibling an entry is written to before it replaces its target; a name
// no package is expected to ship.
std::string BesideOf_(const std::string& target) {
  return target + ".unzip-new";
}

void RemoveQuietly_(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(Platform::pathFromUtf8(path), ec);
}

// Writes the current entry completely to path (created or replaced), checking
// its CRC, with the permission bits the file at target is to have. On failure
// nothing is left at path. record (may be null) receives where the entry's
// data lies in the archive and the SHA-256 of its content.
int WriteCurrent_(unzFile zip, const std::string& path, const std::string& target, unsigned unixMode,
                  std::vector<char>& buffer, ManifestFile* record) {
  const int openRc = unzOpenCurrentFile(zip);
  if (openRc != UNZ_OK) return ReaderCode_(openRc);
  CurrentEntry current(zip);
  if (record != nullptr) record->dataOffset = unzGetCurrentFileZStreamPos64(zip);
  Platform::Sha256 sha256;

  int code = UNZIP_OK;
  {
    Files::FileHandle out(Platform::openFile(path, "wb"));
    if (!out) return UNZIP_TARGET_FAILED;
    for (;;) {
      const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (n < 0) {
        code = ReaderCode_(n);
        break;
      }
      if (n == 0) break;
      if (record != nullptr) sha256.update(buffer.data(), static_cast<std::size_t>(n));
      if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n)) {
        code = UNZIP_TARGET_FAILED;
        break;
      }
    }
    if (std::fclose(out.release()) != 0 && code == UNZIP_OK) code = UNZIP_TARGET_FAILED;
  }
  const int closeRc = current.close();
  if (code == UNZIP_OK && closeRc != UNZ_OK) code = ReaderCode_(closeRc);
  if (code == UNZIP_OK && record != nullptr && !sha256.finish(record->sha256)) code = UNZIP_TARGET_FAILED;
  if (code != UNZIP_OK) {
    RemoveQuietly_(path);
    return code;
  }
  if ((unixMode & 0777u) != 0) {
    // Recorded bits are narrowed by the file-creation mask, as any unpacker
    // does, so a package cannot make files writable for everybody.
    Platform::setFilePermissions(path, unixMode & 0777u & ~Platform::fileCreationMask());
  } else {
    // Nothing recorded: a replaced file keeps its bits, as it did when it
    // was overwritten in place (an executable stays executable).
    std::error_code ec;
    const auto status = std::filesystem::status(Platform::pathFromUtf8(target), ec);
    if (!ec && std::filesystem::is_regular_file(status)) {
      Platform::setFilePermissions(path, static_cast<unsigned>(status.permissions()) & 0777u);
    }
  }
  return UNZIP_OK;
}

// Moves target to target + ".tmp", replacing a leftover of an earlier run;
// whether it moved.
bool SetAside_(const std::string& target) {
  const std::string aside = target + ".tmp";
  Platform::clearFileAttributes(aside);
  std::error_code ec;
  std::filesystem::remove(Platform::pathFromUtf8(aside), ec);
  std::filesystem::rename(Platform::pathFromUtf8(target), Platform::pathFromUtf8(aside), ec);
  return !ec;
}

// Renames the complete file at written over target. With setAsideFirst the
// target is first moved to target + ".tmp" (a file the running system keeps
// locked can still be renamed); if the rename then fails, it is moved back.
int PlaceOver_(const std::string& written, const std::string& target, bool setAsideFirst) {
  const bool setAsideDone = setAsideFirst && SetAside_(target);
  std::error_code ec;
  std::filesystem::rename(Platform::pathFromUtf8(written), Platform::pathFromUtf8(target), ec);
  if (!ec) return UNZIP_OK;
  if (setAsideDone) {
    std::error_code restoreError;
    std::filesystem::rename(Platform::pathFromUtf8(target + ".tmp"), Platform::pathFromUtf8(target), restoreError);
  }
  return UNZIP_TARGET_FAILED;
}

bool EnsureParent_(const std::string& target) {
  const std::string parent = ParentOf_(target);
  return parent.empty() || Files::dirExists(parent) || Files::createDir(parent);
}

// The zip reader cannot open an archive that is nothing but its end record
// (it never looks for the record at offset 0), which is what an archive
// without entries is.
bool IsEmptyArchive_(const std::string& zipPath) {
  constexpr std::size_t END_RECORD = 22;
  Files::FileHandle file(Platform::openFile(zipPath, "rb"));
  if (!file) return false;
  unsigned char record[END_RECORD + 1];
  const std::size_t n = std::fread(record, 1, sizeof record, file.get());
  if (n < END_RECORD) return false;
  const auto field = [&](std::size_t at) { return record[at] | (record[at + 1] << 8); };
  const bool signature = record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6;
  const bool noEntries = field(8) == 0 && field(10) == 0;
  const std::size_t commentLength = static_cast<std::size_t>(field(20));
  if (!signature || !noEntries) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(Platform::pathFromUtf8(zipPath), ec);
  return !ec && size == END_RECORD + commentLength;
}

// The entry's name below destDir with "/" separators: false when the entry
// is skipped because nothing is left after dropping levels.
bool EntryName_(const EntryInfo& entry, int levels, std::string& name) {
  if (!StripLevels_(entry.path, levels, name)) return false;
  // Packages are made on Windows; on every platform "/" works as separator.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return true;
}

std::uint64_t InBlocks_(std::uint64_t bytes) {
  constexpr std::uint64_t BLOCK = 4096;
  return (bytes + BLOCK - 1) / BLOCK * BLOCK;
}

// What unpacking needs at its peak: every file that grows adds its growth,
// and the largest file exists twice while it is written beside its target.
// Sizes are counted in whole blocks. False when an entry cannot be read (the
// unpacking loop then reports it).
bool RequiredSpace_(unzFile zip, int count, const std::string& destDir, int levels, std::vector<char>& nameBuffer,
                    std::uint64_t& required) {
  std::uint64_t growth = 0;
  std::uint64_t largest = 0;
  for (int i = 0; i < count; ++i) {
    EntryInfo entry;
    if (ReaderCode_(i == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) != UNZIP_OK) return false;
    if (ReadEntryInfo_(zip, nameBuffer, entry) != UNZIP_OK) return false;
    std::string name;
    if (!EntryName_(entry, levels, name) || Files::isPathSeparator(name.back())) continue;
    if (CheckEntryName_(entry, name) != UNZIP_OK || (entry.unixMode & TYPE_MASK) == TYPE_SYMLINK) continue;
    const std::uint64_t size = InBlocks_(entry.size);
    std::error_code ec;
    const auto targetPath = Platform::pathFromUtf8(destDir + name);
    const std::uint64_t existing =
        std::filesystem::is_regular_file(targetPath, ec) ? InBlocks_(std::filesystem::file_size(targetPath, ec)) : 0;
    if (size > existing) growth += size - existing;
    largest = std::max(largest, size);
  }
  required = growth + largest;
  return true;
}

void Report_(const ErrorEventSink& reportError, const std::string& text) {
  if (reportError) reportError(text);
}

}  // namespace

bool unzipFile(const std::string& zipPath, const std::string& destDir, int levels, UnzipObserver* observer,
               const ErrorEventSink& reportError, const FreeSpaceQuery& freeSpace,
               std::vector<ManifestFile>* installed) {
  ZipHandle zip(Platform::openZipReader(zipPath));
  unz_global_info64 global{};
  int code = zip ? ReaderCode_(unzGetGlobalInfo64(zip.get(), &global)) : UNZIP_OPEN_FAILED;
  if (!zip && IsEmptyArchive_(zipPath)) code = UNZIP_OK;
  if (code == UNZIP_OK && global.number_entry > static_cast<ZPOS64_T>(INT_MAX)) code = UNZIP_TOO_MANY_ENTRIES;
  if (code != UNZIP_OK) {
    Report_(reportError, "launcher:unzipFile:get zip file info failed: " + std::to_string(code));
    return false;
  }
  const int count = static_cast<int>(global.number_entry);
  std::vector<char> nameBuffer(65536);

  // Refused before anything is written: a disk that fills up half way would
  // leave the installation half old, half new.
  std::uint64_t required = 0;
  std::uint64_t available = 0;
  const bool known = freeSpace ? freeSpace(destDir, available) : Platform::freeDiskSpace(destDir, available);
  if (known && RequiredSpace_(zip.get(), count, destDir, levels, nameBuffer, required) && required > available) {
    LOG_ERROR("unzipFile: not enough disk space for %s in %s: %llu bytes needed, %llu available", zipPath.c_str(),
              destDir.c_str(), static_cast<unsigned long long>(required), static_cast<unsigned long long>(available));
    return false;
  }

  if (observer != nullptr) observer->onUnzipBegin(count);
  std::vector<char> dataBuffer(READ_BLOCK);
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    EntryInfo entry;
    code = ReaderCode_(i == 0 ? unzGoToFirstFile(zip.get()) : unzGoToNextFile(zip.get()));
    if (code == UNZIP_OK) code = ReadEntryInfo_(zip.get(), nameBuffer, entry);
    if (code != UNZIP_OK) {
      Report_(reportError,
              "launcher:unzipFile:get file(" + std::to_string(i) + ")'s info failed: " + std::to_string(code));
      failed = true;
      break;
    }
    std::string name;
    if (!EntryName_(entry, levels, name)) continue;
    if (observer != nullptr) observer->onUnzipProgress(i, count, name.c_str());
    const std::string target = destDir + name;

    code = CheckEntryName_(entry, name);
    if (code != UNZIP_OK) {
      LOG_WARNING(
          "unzipFile, refused file of index(%d), error=%u, file=%s: its path leaves the destination or is too long", i,
          static_cast<unsigned>(code), target.c_str());
      Report_(reportError, "launcher:unzipFile: failed after rename tried:" + target);
      failed = true;
      continue;
    }
    if ((entry.unixMode & TYPE_MASK) == TYPE_SYMLINK) {
      LOG_WARNING("unzipFile, file of index(%d) is a symbolic link and is not extracted, file=%s", i, target.c_str());
      continue;
    }

    if (Files::isPathSeparator(target.back())) {
      if (Files::createDir(target)) continue;
      LOG_WARNING("unzipFile, unzip file of index(%d) failed, error=%u, file=%s, delete current one and try again", i,
                  static_cast<unsigned>(UNZIP_TARGET_FAILED), target.c_str());
      SetAside_(target.substr(0, target.size() - 1));
      if (Files::createDir(target)) continue;
      Report_(reportError, "launcher:unzipFile: failed after rename tried:" + target);
      failed = true;
      continue;
    }

    // The installed file stays whole until its replacement is complete.
    const std::string beside = BesideOf_(target);
    bool written = false;
    ManifestFile record;
    ManifestFile* recordTo = installed != nullptr ? &record : nullptr;
    code = EnsureParent_(target) ? WriteCurrent_(zip.get(), beside, target, entry.unixMode, dataBuffer, recordTo)
                                 : UNZIP_TARGET_FAILED;
    if (code == UNZIP_OK) {
      written = true;
      code = PlaceOver_(beside, target, false);
    }
    if (code != UNZIP_OK) {
      LOG_WARNING("unzipFile, unzip file of index(%d) failed, error=%u, file=%s, delete current one and try again", i,
                  static_cast<unsigned>(code), target.c_str());
      // A complete copy beside the target only needs placing again.
      if (!written) {
        code = EnsureParent_(target) ? WriteCurrent_(zip.get(), beside, target, entry.unixMode, dataBuffer, recordTo)
                                     : UNZIP_TARGET_FAILED;
      }
      if (written || code == UNZIP_OK) code = PlaceOver_(beside, target, true);
      if (code != UNZIP_OK) {
        RemoveQuietly_(beside);
        Report_(reportError, "launcher:unzipFile: failed after rename tried:" + target);
        failed = true;
      }
    }
    if (code == UNZIP_OK && installed != nullptr) {
      record.path = name;
      record.size = entry.size;
      record.crc = entry.crc;
      record.compressedSize = entry.compressedSize;
      record.method = entry.method;
      record.mode = entry.unixMode & 0777u;
      installed->push_back(std::move(record));
    }
  }
  zip.reset();

  const bool success = !failed;
  if (observer != nullptr) observer->onUnzipEnd(success);
  return success;
}

bool placeFile(const std::string& written, const std::string& target) {
  return PlaceOver_(written, target, false) == UNZIP_OK || PlaceOver_(written, target, true) == UNZIP_OK;
}

bool moveIntoPlace(const std::string& stagingDir, const std::string& destDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool allPlaced = true;
  const fs::path stagingPath = Platform::pathFromUtf8(stagingDir);
  for (fs::recursive_directory_iterator it(stagingPath, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = Platform::utf8FromPath(it->path().lexically_relative(stagingPath));
    const std::string target = destDir + relative;
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      if (!Files::dirExists(target + "/") && !Files::createDir(target + "/")) {
        LOG_WARNING("moveIntoPlace: cannot create directory %s", target.c_str());
        allPlaced = false;
      }
      continue;
    }
    const std::string staged = Platform::utf8FromPath(it->path());
    int code = EnsureParent_(target) ? PlaceOver_(staged, target, false) : UNZIP_TARGET_FAILED;
    if (code != UNZIP_OK) code = PlaceOver_(staged, target, true);
    if (code != UNZIP_OK) {
      // Another file system: copy beside the target first, so that the
      // installed file stays whole until the copy is complete.
      const std::string beside = BesideOf_(target);
      std::error_code copyError;
      fs::copy_file(Platform::pathFromUtf8(staged), Platform::pathFromUtf8(beside),
                    fs::copy_options::overwrite_existing, copyError);
      code = copyError ? UNZIP_TARGET_FAILED : PlaceOver_(beside, target, true);
      if (code != UNZIP_OK) RemoveQuietly_(beside);
    }
    if (code != UNZIP_OK) {
      LOG_WARNING("moveIntoPlace: cannot place %s", target.c_str());
      allPlaced = false;
    }
  }
  if (ec) {
    LOG_WARNING("moveIntoPlace: cannot list %s: %s", stagingDir.c_str(), ec.message().c_str());
    return false;
  }
  return allPlaced;
}

}  // namespace Install
