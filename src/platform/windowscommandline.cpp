/*
 * Splits a Windows command line into arguments, or returns its tail after the program name. Both
 * functions start from the same scan of the program name, so they agree on where it ends; only the
 * splitter then applies the backslash rules to the rest.
 */
#include "platform/windowscommandline.h"

namespace Platform {

namespace {
bool IsBlank_(char c) {
  return c == ' ' || c == '\t';
}

// Reads the program name from the start of text into program (when given)
// and returns the index just past it.
std::size_t ReadProgramName_(std::string_view text, std::string* program) {
  bool inQuotes = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && IsBlank_(c)) {
      break;
    } else if (program != nullptr) {
      *program += c;
    }
  }
  return i;
}
}  // namespace

std::string_view argumentsAfterProgramName(std::string_view text) {
  std::size_t i = ReadProgramName_(text, nullptr);
  while (i < text.size() && IsBlank_(text[i])) ++i;
  return text.substr(i);
}

std::vector<std::string> splitWindowsCommandLine(const std::string& text) {
  std::vector<std::string> args;
  const std::size_t n = text.size();

  std::string program;
  std::size_t i = ReadProgramName_(text, &program);
  bool inQuotes = false;
  args.push_back(program);

  for (;;) {
    while (i < n && IsBlank_(text[i])) ++i;
    // Blanks at the end of the text add no argument, while a pair of quotation marks with nothing
    // between them adds an empty one.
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
        // Three backslashes and a mark give one backslash and a literal mark; two give one
        // backslash and switch quoting.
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

}  // namespace Platform
