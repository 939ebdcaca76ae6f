#pragma once
// Directory helpers of the package installation and the downloader. Every
// operation accepts "/" and "\\" as separators. Operations that touch the disk
// report failure by their result (and a log line where noted); none throws.
// Safe to call from any thread; none keeps state between calls.

#include <cstdint>
#include <string>

namespace Files {

// Backslashes become "/", runs of "/" collapse to one; a path that began with
// two separators (a network path) keeps a leading "//". Lower-cases the whole
// text when lower is set.
std::string normalize(const std::string& path, bool lower);

// "/" and drive roots: a path of two or three characters whose second is ':'.
bool isRoot(const std::string& path);

// Root part of the normalised path: up to and including ":/" when present
// ("C:/"), "/" for an absolute path, else empty (relative path).
std::string rootOf(const std::string& path);

// True for roots, "." and ".." and any existing directory (one trailing
// separator is ignored).
bool dirExists(const std::string& path);

// Creates every missing directory of the path. Logs ERROR and returns false
// at the first directory that cannot be created; true when all exist.
bool createDir(const std::string& path);

// True when path is not empty, ends in a separator and exists as a
// directory afterwards (created with createDir when missing).
bool ensureDir(const std::string& path);

// True when the directory exists and holds an entry whose name does not
// begin with ".".
bool hasEntries(const std::string& dir);

// True when the path's creation time falls on the UTC day of nowSeconds
// (seconds since 1970). False when the time cannot be read.
bool createdToday(const std::string& path, std::int64_t nowSeconds);

// Renames from to to. True on success.
bool movePath(const std::string& from, const std::string& to);

// Removes the file (or empty directory) at path. True when it was removed;
// false, silently, when it was missing or cannot be removed.
bool removeFile(const std::string& path);

// Removes everything under dir except entries whose names begin with "."
// (and what they keep from being removed); dir itself stays. Stops at the
// first failure and returns false, logging ERROR for a file it cannot
// remove. Symbolic links are removed, never followed.
bool deleteFilesIn(const std::string& dir);

// Text after the last separator; without keepExtension cut at its last ".".
std::string fileName(const std::string& path, bool keepExtension);

// Text from the last "." (keepDot) or after it; empty when there is no ".".
std::string extension(const std::string& path, bool keepDot);

// The removal walk shared by deleteFilesIn (logFailures true) and
// Install::removeDirContents (silent). dir is used as given.
bool removeEntries(const std::string& dir, bool logFailures);

}  // namespace Files
