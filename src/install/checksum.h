#pragma once
// Verification of an installed directory against the MD5 checksum list
// ("checksums.md5") delivered with its package.

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace Install {

using Md5Digest = std::array<std::uint8_t, 16>;

// One line of a checksum list: "<32 hex digits><2 separator characters><name>".
struct ChecksumEntry {
  std::string digest;
  std::string name;
};

inline constexpr const char* CHECKSUM_LIST_NAME = "checksums.md5";
// Names of this length or longer are not taken from a list.
inline constexpr std::size_t CHECKSUM_MAX_NAME = 255;

// Verifies dir (ending in a separator) against its "checksums.md5". On a
// mismatch or an unreadable listed file empties dir (removeDirContents) and
// returns false. A directory without a list verifies. Blocks; any thread.
bool checkMd5(const std::string& dir);

// True when the path ends in ".md5" and every file the list names, relative
// to the list's directory, has the listed digest. A missing or empty list
// verifies. A name that is absolute or has a ".." component fails the
// verification without anything outside the directory being read.
// The files are read on every core at once; the first mismatch stops the
// check.
bool verifyChecksumFile(const std::string& listPath);

// The valid lines of the list, by name (byte-wise order); a name listed twice
// keeps its last digest. Empty when the file cannot be opened.
std::map<std::string, Md5Digest> parseChecksumFile(const std::string& path);

// MD5 of the whole file, read as a stream (memory use does not grow with the
// file). False when the file cannot be opened or read.
bool md5OfFile(const std::string& path, Md5Digest& digest);

// Removes everything under dir except dot-named entries; dir stays. Stops at
// the first failure (false). Logs nothing.
bool removeDirContents(const std::string& dir);

}  // namespace Install
