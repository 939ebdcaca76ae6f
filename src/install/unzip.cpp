#include "install/unzip.h"

#include <minizip/unzip.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <type_traits>
#include <vector>

#include "analytics/analyticsevents.h"
#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "log/log.h"
#include "platform/files.h"

namespace MiscUtil {

namespace {

struct ZipCloser {
  void operator()(std::remove_pointer_t<unzFile>* zip) const { unzClose(zip); }
};
using ZipHandle = std::unique_ptr<std::remove_pointer_t<unzFile>, ZipCloser>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Closes the entry opened for reading; its result tells whether the CRC held.
class CurrentEntry {
 public:
  explicit CurrentEntry(unzFile zip) : zip_(zip) {}
  ~CurrentEntry() {
    if (zip_) unzCloseCurrentFile(zip_);
  }
  CurrentEntry(const CurrentEntry&) = delete;
  CurrentEntry& operator=(const CurrentEntry&) = delete;
  int close() {
    const int rc = unzCloseCurrentFile(zip_);
    zip_ = nullptr;
    return rc;
  }

 private:
  unzFile zip_;
};

constexpr std::size_t READ_BLOCK = 256 * 1024;
constexpr unsigned long HOST_UNIX = 3;
constexpr unsigned TYPE_MASK = 0170000;
constexpr unsigned TYPE_SYMLINK = 0120000;

int readerCode(int rc) {
  return rc < 0 ? -rc : rc;
}

// Entry information that the loop needs, with the path as stored.
struct EntryInfo {
  std::string path;
  unsigned unixMode = 0;  // 0 when the archive was not made on a Unix host
};

int readEntryInfo(unzFile zip, std::vector<char>& nameBuffer, EntryInfo& entry) {
  unz_file_info64 info{};
  const int rc = unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK) return readerCode(rc);
  // The buffer holds any 16-bit name length, so the path is never cut.
  entry.path.assign(nameBuffer.data(), info.size_filename);
  entry.unixMode = ((info.version >> 8) == HOST_UNIX) ? static_cast<unsigned>(info.external_fa >> 16) : 0;
  return UNZIP_OK;
}

// The path after its levels-th separator; false when nothing follows it
// (the entry is then skipped).
bool stripLevels(const std::string& path, int levels, std::string& name) {
  std::size_t start = 0;
  for (int seen = 0; seen < levels; ++seen) {
    while (start < path.size() && !isPathSeparator(path[start])) ++start;
    if (start >= path.size()) return false;
    ++start;
  }
  if (start >= path.size()) return false;
  name = path.substr(start);
  return true;
}

// Why an entry must not be written, or UNZIP_OK.
int checkEntryName(const EntryInfo& entry, const std::string& name) {
  if (entry.path.size() >= UNZIP_MAX_ENTRY_PATH) return UNZIP_NAME_TOO_LONG;
  if (name.find('\0') != std::string::npos) return UNZIP_UNSAFE_NAME;
  if (isPathSeparator(name.front())) return UNZIP_UNSAFE_NAME;
  if (name.size() >= 2 && name[1] == ':') return UNZIP_UNSAFE_NAME;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    if (name.compare(pos, end - pos, "..") == 0) return UNZIP_UNSAFE_NAME;
    pos = end + 1;
  }
  return UNZIP_OK;
}

std::string parentOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

int extractCurrent(unzFile zip, const std::string& target, unsigned unixMode, std::vector<char>& buffer) {
  if (isPathSeparator(target.back())) {
    return LAUNCHER::PathUtil::CreateDir(target) ? UNZIP_OK : UNZIP_TARGET_FAILED;
  }
  const std::string parent = parentOf(target);
  if (!parent.empty() && !LAUNCHER::PathUtil::DirExists(parent) && !LAUNCHER::PathUtil::CreateDir(parent)) {
    return UNZIP_TARGET_FAILED;
  }
  const int openRc = unzOpenCurrentFile(zip);
  if (openRc != UNZ_OK) return readerCode(openRc);
  CurrentEntry current(zip);

  int code = UNZIP_OK;
  {
    FileHandle out(std::fopen(target.c_str(), "wb"));
    if (!out) return UNZIP_TARGET_FAILED;
    for (;;) {
      const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (n < 0) {
        code = readerCode(n);
        break;
      }
      if (n == 0) break;
      if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n)) {
        code = UNZIP_TARGET_FAILED;
        break;
      }
    }
    if (std::fclose(out.release()) != 0 && code == UNZIP_OK) code = UNZIP_TARGET_FAILED;
  }
  const int closeRc = current.close();
  if (code == UNZIP_OK && closeRc != UNZ_OK) code = readerCode(closeRc);
  if (code != UNZIP_OK) {
    // A cut or damaged file must not stand in for the installed one.
    std::error_code ec;
    std::filesystem::remove(target, ec);
    return code;
  }
  if ((unixMode & 0777u) != 0) LAUNCHER::Platform::setFilePermissions(target, unixMode & 0777u);
  return UNZIP_OK;
}

// The zip reader cannot open an archive that is nothing but its end record
// (it never looks for the record at offset 0), which is what an archive
// without entries is.
bool isEmptyArchive(const std::string& zipPath) {
  constexpr std::size_t END_RECORD = 22;
  FileHandle file(std::fopen(zipPath.c_str(), "rb"));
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
  const auto size = std::filesystem::file_size(zipPath, ec);
  return !ec && size == END_RECORD + commentLength;
}

void setAside(const std::string& target) {
  const std::string aside = target + ".tmp";
  LAUNCHER::Platform::clearFileAttributes(aside);
  std::error_code ec;
  std::filesystem::remove(aside, ec);
  std::filesystem::rename(target, aside, ec);
}

}  // namespace

bool unzipFile(const std::string& zipPath, const std::string& destDir, int levels, UnzipObserver* observer) {
  ZipHandle zip(unzOpen64(zipPath.c_str()));
  unz_global_info64 global{};
  int code = zip ? readerCode(unzGetGlobalInfo64(zip.get(), &global)) : UNZIP_OPEN_FAILED;
  if (!zip && isEmptyArchive(zipPath)) code = UNZIP_OK;
  if (code == UNZIP_OK && global.number_entry > static_cast<ZPOS64_T>(INT_MAX)) code = UNZIP_TOO_MANY_ENTRIES;
  if (code != UNZIP_OK) {
    gaAddErrorEvent("launcher:unzipFile:get zip file info failed: %d", code);
    return false;
  }
  const int count = static_cast<int>(global.number_entry);
  if (observer != nullptr) observer->onUnzipBegin(count);

  std::vector<char> nameBuffer(65536);
  std::vector<char> dataBuffer(READ_BLOCK);
  bool refused = false;
  int result = UNZIP_OK;
  for (int i = 0; i < count; ++i) {
    EntryInfo entry;
    code = readerCode(i == 0 ? unzGoToFirstFile(zip.get()) : unzGoToNextFile(zip.get()));
    if (code == UNZIP_OK) code = readEntryInfo(zip.get(), nameBuffer, entry);
    if (code != UNZIP_OK) {
      gaAddErrorEvent("launcher:unzipFile:get file(%d)'s info failed: %d", i, code);
      result = code;
      break;
    }
    std::string name;
    if (!stripLevels(entry.path, levels, name)) {
      result = UNZIP_OK;
      continue;
    }
    // Packages are made on Windows; on every platform "/" works as separator.
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    if (observer != nullptr) observer->onUnzipProgress(i, count, name.c_str());
    const std::string target = destDir + name;

    code = checkEntryName(entry, name);
    if (code != UNZIP_OK) {
      LOG_WARNING(
          "unzipFile, refused file of index(%d), error=%u, file=%s: its path leaves the destination or is too long", i,
          static_cast<unsigned>(code), target.c_str());
      gaAddErrorEvent("launcher:unzipFile: failed after rename tried:%s", target.c_str());
      refused = true;
      result = code;
      continue;
    }
    if ((entry.unixMode & TYPE_MASK) == TYPE_SYMLINK) {
      LOG_WARNING("unzipFile, file of index(%d) is a symbolic link and is not extracted, file=%s", i, target.c_str());
      result = UNZIP_OK;
      continue;
    }

    code = extractCurrent(zip.get(), target, entry.unixMode, dataBuffer);
    if (code != UNZIP_OK) {
      LOG_WARNING("unzipFile, unzip file of index(%d) failed, error=%u, file=%s, delete current one and try again", i,
                  static_cast<unsigned>(code), target.c_str());
      setAside(target);
      code = extractCurrent(zip.get(), target, entry.unixMode, dataBuffer);
      if (code != UNZIP_OK) gaAddErrorEvent("launcher:unzipFile: failed after rename tried:%s", target.c_str());
    }
    result = code;
  }
  zip.reset();

  const bool success = result == UNZIP_OK && !refused;
  if (observer != nullptr) observer->onUnzipEnd(success);
  return success;
}

}  // namespace MiscUtil
