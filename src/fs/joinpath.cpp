#include "fs/joinpath.h"

#include "platform_traits.h"

namespace MiscUtil {

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string result;
  std::size_t index = 0;
  for (std::string_view part : parts) {
    result.append(part);
    const bool last = ++index == parts.size();
    if (!last && (part.empty() || !isPathSeparator(part.back()))) result += LAUNCHER::Platform::PATH_SEPARATOR;
  }
  return result;
}

bool isSafePathComponent(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isPathSeparator(c) || c == ':' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace MiscUtil
