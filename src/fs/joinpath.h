#pragma once
// Path text helpers for the launcher's directory values. Both '/' and '\\' are
// accepted as separators wherever a path is examined; the separator inserted
// is the platform's own.

#include <initializer_list>
#include <string>
#include <string_view>

namespace Files {

inline bool isPathSeparator(char c) {
  return c == '/' || c == '\\';
}

// Concatenates the parts in order, inserting the platform separator after
// every part but the last unless that part already ends in a separator. An
// empty part that is not last therefore contributes a lone separator.
std::string joinPath(std::initializer_list<std::string_view> parts);

// The directory part of path: everything up to and including its last
// separator; empty when path has none.
std::string directoryOf(std::string_view path);

// True when text, one component of a path, names the same entry on every
// system the launcher runs on: no character Windows refuses in names (control
// characters and <>:"|?*, so also no drive or stream colon), no trailing dot
// or blank (Windows drops them), and not a Windows device name (CON, PRN, AUX,
// NUL, COM1-COM9, LPT1-LPT9 in any letter case, with or without an
// extension). "." and ".." pass; an empty text passes.
bool isPortableNameComponent(std::string_view text);

// text with every character that isPortableNameComponent refuses in a name
// (control characters and <>:"|?*) replaced by "_", so that a name taken from
// a URL ("game.zip?v=3") can be created on every system. Separators, trailing
// dots and device names are left to isSafePathComponent.
std::string portableFileName(std::string_view text);

// True when name, a path relative to some directory (an archive entry, a
// line of a checksum list, a request path), names a place inside that
// directory on every system: not empty, no NUL, not absolute (no leading "/"
// or "\\", no drive "X:"), no ".." component, with "/" and "\\" both taken
// as separators, and every component portable (isPortableNameComponent).
// Empty and "." components (a trailing separator of a directory entry) pass.
bool isContainedEntryName(std::string_view name);

// True when text can be used as one file or directory name under a launcher
// directory: not empty, not "." or "..", free of separators, and portable
// (isPortableNameComponent). Outside input (the game type, names from
// servers) must pass this before it becomes part of a path.
bool isSafePathComponent(std::string_view text);

}  // namespace Files
