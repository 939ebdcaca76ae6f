#include "install/checksum.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "fs/filehandle.h"
#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "install/parallelwork.h"
#include "log/log.h"
#include "platform/digest.h"
#include "platform/filenames.h"

namespace Install {
namespace {

constexpr std::size_t DIGEST_TEXT_LENGTH = 32;
constexpr std::size_t SEPARATOR_LENGTH = 2;
// Longer lines cannot hold a valid entry; the excess is read past, not kept.
constexpr std::size_t MAX_LINE = 1024;
// Large enough that reading costs little beside hashing; memory use stays
// this one buffer whatever the file size.
constexpr std::size_t HASH_BLOCK = 64 * 1024;

bool IsBlank_(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int HexValue_(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one line without its line break (and without a CR before it, as a
// text-mode read on Windows would). False at the end of the file. tooLong
// tells that characters beyond MAX_LINE were dropped.
bool ReadLine_(std::FILE* file, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  int c = std::fgetc(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
    if (line.size() < MAX_LINE) {
      line += static_cast<char>(c);
    } else {
      tooLong = true;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ParseEntry_(const std::string& line, ChecksumEntry& entry) {
  std::size_t pos = 0;
  while (pos < line.size() && IsBlank_(line[pos])) ++pos;
  const std::size_t tokenStart = pos;
  while (pos < line.size() && !IsBlank_(line[pos])) ++pos;
  if (pos == tokenStart) return false;
  entry.digest = line.substr(tokenStart, pos - tokenStart);
  if (line.size() <= pos + SEPARATOR_LENGTH) return false;
  entry.name = line.substr(pos + SEPARATOR_LENGTH);
  return true;
}

bool DecodeDigest_(const std::string& text, Md5Digest& digest) {
  if (text.size() != DIGEST_TEXT_LENGTH) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue_(text[2 * i]);
    const int low = HexValue_(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

}  // namespace

bool md5OfFile(const std::string& path, Md5Digest& digest) {
  Files::FileHandle file(Platform::openFile(path, "rb"));
  if (!file) return false;
  // The reads below are as large as the stream's buffer would be.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  Platform::Md5 md5;
  std::vector<unsigned char> block(HASH_BLOCK);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
    if (!md5.update(block.data(), n)) return false;
    if (n < block.size()) break;
  }
  // A directory opens on POSIX but cannot be read.
  if (std::ferror(file.get())) return false;
  return md5.finish(digest);
}

std::map<std::string, Md5Digest> parseChecksumFile(const std::string& path) {
  std::map<std::string, Md5Digest> result;
  // Binary: a text-mode read on Windows would end at a 0x1A byte; readLine
  // drops the CR of CR LF line ends itself.
  Files::FileHandle file(Platform::openFile(path, "rb"));
  if (!file) return result;
  std::string line;
  bool tooLong = false;
  while (ReadLine_(file.get(), line, tooLong)) {
    ChecksumEntry entry;
    Md5Digest digest{};
    if (tooLong || !ParseEntry_(line, entry) || entry.name.size() >= CHECKSUM_MAX_NAME ||
        !DecodeDigest_(entry.digest, digest)) {
      continue;
    }
    result[entry.name] = digest;
  }
  return result;
}

bool verifyChecksumFile(const std::string& listPath) {
  constexpr std::string_view suffix = ".md5";
  if (!std::string_view(listPath).ends_with(suffix)) return false;
  const std::map<std::string, Md5Digest> list = parseChecksumFile(listPath);
  const std::string base = Files::directoryOf(listPath);
  std::vector<std::pair<std::string, Md5Digest>> files;
  files.reserve(list.size());
  for (const auto& [listedName, expected] : list) {
    std::string name = listedName;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    if (!Files::isContainedEntryName(name)) {
      LOG_WARNING("verifyChecksumFile, %s names a file outside its directory: %s", listPath.c_str(), name.c_str());
      return false;
    }
    files.emplace_back(base + name, expected);
  }
  // On every core: the check reads every byte of the package once more.
  std::atomic<bool> allMatch{true};
  forEachInParallel(files.size(), coreCount(), [&](std::size_t index, unsigned) {
    const auto& [path, expected] = files[index];
    Md5Digest actual{};
    if (!md5OfFile(path, actual)) {
      LOG_WARNING("verifyChecksumFile, cannot read %s", path.c_str());
      allMatch = false;
    } else if (actual != expected) {
      LOG_WARNING("verifyChecksumFile, digest mismatch: %s", path.c_str());
      allMatch = false;
    }
    return allMatch.load();
  });
  return allMatch.load();
}

bool removeDirContents(const std::string& dir) {
  return Files::removeEntries(dir, false);
}

bool checkMd5(const std::string& dir) {
  if (verifyChecksumFile(Files::joinPath({dir, CHECKSUM_LIST_NAME}))) return true;
  removeDirContents(dir);
  return false;
}

}  // namespace Install
