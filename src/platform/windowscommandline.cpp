#include "argvsplit.h"

namespace LAUNCHER::Platform {

namespace {
bool IsBlank_(char c) {
  return c == ' ' || c == '\t';
}
}  // namespace

std::vector<std::string> splitWindowsCommandLine(const std::string& text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = text.size();

  std::string program;
  bool inQuotes = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && IsBlank_(c)) {
      break;
    } else {
      program += c;
    }
  }
  args.push_back(program);

  for (;;) {
    while (i < n && IsBlank_(text[i])) ++i;
    if (i >= n) break;
    std::string arg;
    inQuotes = false;
    while (i < n) {
      std::size_t slashes = 0;
      while (i < n && text[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < n && text[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
        } else if (inQuotes && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          inQuotes = !inQuotes;
        }
        ++i;
        continue;
      }
      arg.append(slashes, '\\');
      if (i >= n || (!inQuotes && IsBlank_(text[i]))) break;
      arg += text[i];
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace LAUNCHER::Platform
