#pragma once
// Path text helpers for the launcher's directory values. Both '/' and '\\' are
// accepted as separators wherever a path is examined; the separator inserted
// is the platform's own.

#include <initializer_list>
#include <string>
#include <string_view>

namespace MiscUtil {

inline bool isPathSeparator(char c) {
  return c == '/' || c == '\\';
}

// Concatenates the parts in order, inserting the platform separator after
// every part but the last unless that part already ends in a separator. An
// empty part that is not last therefore contributes a lone separator.
std::string joinPath(std::initializer_list<std::string_view> parts);

// True when text can be used as one file or directory name under a launcher
// directory: not empty, not "." or "..", and free of separators, drive colons
// and control characters. Outside input (the game type) must pass this before
// it becomes part of a path.
bool isSafePathComponent(std::string_view text);

}  // namespace MiscUtil
