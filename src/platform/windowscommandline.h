#pragma once
// The Windows rules for a command line given as one text. Shared by both
// backends: the POSIX backend splits an argument text into argv so that a
// program started from it sees what a Windows program would see, and the
// Windows backend takes its own launch command line apart the same way the C
// runtime does.

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// Splits text as the Microsoft C runtime does for main's argv:
// - the program name runs to the first space or tab outside quotation marks;
//   quotation marks in it only switch quoting and backslashes are literal;
// - each further argument runs to the next space or tab outside quotation
//   marks; 2n backslashes before a quotation mark give n backslashes and the
//   mark switches quoting, 2n+1 give n backslashes and a literal mark;
//   backslashes elsewhere are literal; inside quotes a doubled mark gives
//   one literal mark.
// The result always holds the program name, empty for an empty text.
std::vector<std::string> splitWindowsCommandLine(const std::string& text);

// What follows the program name, as the C runtime hands it to WinMain: the
// program name is skipped by the rule above, then the spaces and tabs after
// it; the rest is returned unchanged, quotation marks and backslashes
// included.
std::string_view argumentsAfterProgramName(std::string_view text);

}  // namespace Platform
