/*
 * Builds and examines path text without touching the disk. The name checks build on each other:
 * IsReservedInNames_ judges one character, isPortableNameComponent one component, and
 * isContainedEntryName and isSafePathComponent add the rules on separators and dot names.
 */
#include "fs/joinpath.h"

#include <cctype>
#include <string>

#include "platform_traits.h"

namespace Files {

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string result;
  std::size_t index = 0;
  for (std::string_view part : parts) {
    result.append(part);
    const bool last = ++index == parts.size();
    // An empty last part leaves a trailing separator: "a/", "b", "" gives "a/b" plus a separator.
    // empty() is tested first because back() needs a character.
    if (!last && (part.empty() || !isPathSeparator(part.back()))) result += Platform::PATH_SEPARATOR;
  }
  return result;
}

std::string directoryOf(std::string_view path) {
  for (std::size_t end = path.size(); end > 0; --end) {
    if (isPathSeparator(path[end - 1])) return std::string(path.substr(0, end));
  }
  return {};
}

namespace {

bool IsReservedInNames_(char c) {
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

}  // namespace

std::string portableFileName(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    if (IsReservedInNames_(c)) c = '_';
  }
  return name;
}

bool isPortableNameComponent(std::string_view text) {
  // Must precede the trailing-dot test, which would refuse both dot names.
  if (text.empty() || text == "." || text == "..") return true;
  for (char c : text) {
    if (IsReservedInNames_(c)) return false;
  }
  if (text.back() == '.' || text.back() == ' ') return false;
  // Device names stay devices whatever extension follows ("nul.txt").
  std::string stem(text.substr(0, text.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
  // The length test guards stem[3]: "com1.log" is refused, while "COM10" and "COM0" pass.
  const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"));
  return !(numbered && stem[3] >= '1' && stem[3] <= '9');
}

bool isContainedEntryName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || isPathSeparator(name.front())) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < name.size() && !isPathSeparator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    // The drive colon is refused as unportable, wherever it stands.
    if (part == ".." || !isPortableNameComponent(part)) return false;
    if (end == name.size()) return true;
    // After a trailing separator start equals the size, and the next, empty part ends the loop.
    start = end + 1;
  }
}

bool isSafePathComponent(std::string_view text) {
  // Refused here because isPortableNameComponent lets all three pass.
  if (text.empty() || text == "." || text == "..") return false;
  for (char c : text) {
    if (isPathSeparator(c)) return false;
  }
  return isPortableNameComponent(text);
}

}  // namespace Files
