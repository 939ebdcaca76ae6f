/*
 * Works on paths given as UTF-8 text: normalises and splits them, and creates, moves and removes
 * what they name. Creation goes from the root down, with dirExists deciding what is still needed;
 * removal goes from the deepest entries up in removeEntries, which deleteFilesIn wraps. File
 * system errors come back as false, and names beginning with a dot are neither counted by
 * hasEntries nor removed by removeEntries.
 */
#include "fs/pathutil.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "fs/joinpath.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "platform/files.h"
#include "platform_traits.h"

namespace fs = std::filesystem;

namespace Files {
namespace {

// normalize's output form uses "/" on every platform; the platform's file
// calls accept it.
constexpr char NORMAL_SEPARATOR = '/';

bool StartsWithDot_(const std::string& name) {
  return !name.empty() && name.front() == '.';
}

// Removes one file or empty directory. A read-only entry (which Windows
// refuses to delete) has its attribute lifted and is tried once more.
bool RemoveEntry_(const std::string& full, const fs::path& path, std::error_code& ec) {
  // remove reports no error for an entry that is already gone, so that counts as success. When the
  // second try fails too, ec still holds the first error for the caller's log.
  if (fs::remove(path, ec), !ec) return true;
  std::error_code retry;
  if (!Platform::clearFileAttributes(full) || (fs::remove(path, retry), retry)) return false;
  ec.clear();
  return true;
}

}  // namespace

std::string normalize(const std::string& path, bool lower) {
  const bool network = path.size() >= 2 && Files::isPathSeparator(path[0]) && Files::isPathSeparator(path[1]);
  std::string result;
  result.reserve(path.size() + 1);
  // Keeps the double separator of a network path: this one goes in ahead of the loop, the size
  // test lets the path's first separator follow it, and the second is dropped. "//srv//a" becomes
  // "//srv/a", while "a//b" becomes "a/b".
  if (network) result += NORMAL_SEPARATOR;
  for (char c : path) {
    const bool separator = Files::isPathSeparator(c);
    if (separator && !result.empty() && result.back() == NORMAL_SEPARATOR && !(network && result.size() == 1)) {
      continue;
    }
    result += separator ? NORMAL_SEPARATOR : c;
  }
  if (lower) {
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return result;
}

bool isRoot(const std::string& path) {
  if (path == "/") return true;
  return (path.size() == 2 || path.size() == 3) && path[1] == ':';
}

std::string rootOf(const std::string& path) {
  const std::string normal = normalize(path, false);
  // "C:\games" is "C:/games" by now and gives "C:/". A path without a root gives an empty text, so
  // createDir then works from the current directory.
  const std::size_t drive = normal.find(":/");
  if (drive != std::string::npos) return normal.substr(0, drive + 2);
  if (!normal.empty() && normal.front() == NORMAL_SEPARATOR) return std::string(1, NORMAL_SEPARATOR);
  return {};
}

bool dirExists(const std::string& path) {
  // Roots count as existing without asking the disk, so true does not prove that the drive is
  // there.
  if (isRoot(path)) return true;
  std::string trimmed = path;
  if (!trimmed.empty() && Files::isPathSeparator(trimmed.back())) trimmed.pop_back();
  if (trimmed == "." || trimmed == "..") return true;
  std::error_code ec;
  return fs::is_directory(Platform::pathFromUtf8(trimmed), ec);
}

bool createDir(const std::string& path) {
  std::string current = rootOf(path);
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !Files::isPathSeparator(path[end])) ++end;
    const std::string component = path.substr(pos, end - pos);
    pos = end + 1;
    // Skips doubled separators and the drive, which rootOf has already put into current: "C:/a/b"
    // tries "C:/a/", then "C:/a/b/".
    if (component.empty() || isRoot(component)) continue;
    current += component;
    current += NORMAL_SEPARATOR;
    if (dirExists(current)) continue;
    std::error_code ec;
    fs::create_directory(Platform::pathFromUtf8(current), ec);
    // Another thread or process may have created it in the meantime.
    if (ec && !dirExists(current)) {
      LOG_ERROR("PathUtil::CreateDir error code = [%d] , dir = [%s]", ec.value(), current.c_str());
      return false;
    }
  }
  return true;
}

bool ensureDir(const std::string& path) {
  // The trailing separator is required: "a/b" is refused before the disk is asked.
  if (path.empty() || !Files::isPathSeparator(path.back())) return false;
  return dirExists(path) || createDir(path);
}

bool hasEntries(const std::string& dir) {
  if (!dirExists(dir)) return false;
  std::error_code ec;
  fs::directory_iterator it(Platform::pathFromUtf8(dir), ec);
  if (ec) return false;
  // A failed increment gives the end iterator, so a read error ends the walk as if no entries were
  // left.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (!StartsWithDot_(Platform::utf8FromPath(it->path().filename()))) return true;
  }
  return false;
}

bool createdToday(const std::string& path, std::int64_t nowSeconds) {
  std::int64_t created = 0;
  if (!Platform::fileCreationTime(path, created)) return false;
  constexpr std::int64_t SECONDS_PER_DAY = 86400;
  // Compares whole days, not a span of 24 hours: 86399 and 86400 are one second apart but fall on
  // days 0 and 1.
  return created / SECONDS_PER_DAY == nowSeconds / SECONDS_PER_DAY;
}

bool movePath(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(Platform::pathFromUtf8(from), Platform::pathFromUtf8(to), ec);
  return !ec;
}

bool removeFile(const std::string& path) {
  std::error_code ec;
  // Also false when there was nothing to remove.
  return fs::remove(Platform::pathFromUtf8(path), ec);
}

bool deleteFilesIn(const std::string& dir) {
  return removeEntries(normalize(dir, false), true);
}

std::string fileName(const std::string& path, bool keepExtension) {
  std::string normal = path;
  for (char& c : normal) {
    if (c == '\\') c = NORMAL_SEPARATOR;
  }
  const std::size_t slash = normal.rfind(NORMAL_SEPARATOR);
  std::string name = slash == std::string::npos ? normal : normal.substr(slash + 1);
  if (!keepExtension) {
    const std::size_t dot = name.rfind('.');
    // Cuts at the last dot of the name alone: "a.b/c.tar.gz" gives "c.tar".
    if (dot != std::string::npos) name.resize(dot);
  }
  return name;
}

std::string extension(const std::string& path, bool keepDot) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  return path.substr(keepDot ? dot : dot + 1);
}

bool removeEntries(const std::string& dir, bool logFailures) {
  std::string base = dir;
  if (!base.empty() && Files::isPathSeparator(base.back())) base.pop_back();
  std::error_code ec;
  fs::directory_iterator it(Platform::pathFromUtf8(base), ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = Platform::utf8FromPath(it->path().filename());
    if (StartsWithDot_(name)) continue;
    const std::string full = base + Platform::PATH_SEPARATOR_TEXT + name;
    // symlink_status: a link to a directory is removed as a link, so the walk
    // never reaches outside dir.
    const fs::path fullPath = Platform::pathFromUtf8(full);
    const fs::file_status status = fs::symlink_status(fullPath, ec);
    if (ec) return false;
    if (fs::is_directory(status)) {
      if (!removeEntries(full, logFailures)) return false;
      // Succeeds only on an emptied directory; a dot-named entry the recursion left inside makes
      // the whole call fail.
      if (!RemoveEntry_(full, fullPath, ec)) return false;
    } else if (!RemoveEntry_(full, fullPath, ec)) {
      if (logFailures) {
        LOG_ERROR("PathUtil::DelFilesInDir error code = [%d] , fullname = [%s]", ec.value(), full.c_str());
      }
      return false;
    }
  }
  // ec holds the outcome of the last increment, since an error there also ends the loop.
  return !ec;
}

}  // namespace Files
