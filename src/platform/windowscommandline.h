#pragma once
// Splitting of a Windows command line into argv, used by the POSIX backend so
// that a program started from an argument text sees the arguments a Windows
// program would see.

#include <string>
#include <vector>

namespace LAUNCHER::Platform {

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

}  // namespace LAUNCHER::Platform
