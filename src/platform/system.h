#pragma once
// Process-level platform services used across the launcher.

#include <cstdint>
#include <string>

namespace Platform {

// Full path of the running executable (GetModuleFileNameW on Windows,
// /proc/self/exe on Linux). Empty when the platform cannot tell.
std::string executablePath();

// The launcher's command line without the program's own name, exactly as it
// was given: on Windows the text of GetCommandLineW after the program name and
// the blanks that follow it (argumentsAfterProgramName), converted to UTF-8,
// so that quoting and non-ASCII text arrive unchanged (argc and argv are not
// used); on POSIX, which receives separate arguments, the arguments after the
// program name joined by single blanks (a single argument arrives unchanged).
// Main thread, once, at start.
std::string launchCommandLine(int argc, const char* const* argv);

// Name of the user's interface language: a POSIX locale name such as
// "pt_BR.UTF-8" (the first non-empty of LC_ALL, LC_MESSAGES and LANG, as the
// C library resolves message locales) or a Windows locale name such as
// "pt-BR" (from GetUserDefaultUILanguage). Empty when the platform does not
// tell. Any thread.
std::string userInterfaceLocale();

// Echo of one log line to the platform's debugger channel
// (OutputDebugStringW on Windows). On POSIX there is no such channel and the
// echo is dropped, so that terminal front-ends keep their output clean.
void debugOutput(const std::string& line);

// Selects the user-interface language of the calling thread by its language
// id (SetThreadLocale on Windows, the id used as locale identifier). POSIX has
// no per-thread interface language: the id is only recorded for the calling
// thread. False when the platform refuses the id.
bool setThreadLocale(std::uint16_t languageId);

// The id last given to setThreadLocale on the calling thread; 0 when none was
// given (POSIX). Windows answers with the thread's locale identifier.
std::uint16_t threadLocale();

// A new random UUID in text form (UuidCreate and UuidToStringA on Windows):
// 36 characters, lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12
// joined by hyphens. Empty when the platform has no random source. Any
// thread.
std::string newUuidText();

// What the operating system says of itself, in the analytics collector's
// terms: platform name ("windows", "linux"), the platform name, a blank and a
// dotted version of up to three numbers ("linux 6.1.0", from uname on POSIX,
// the OS version on Windows), and the machine's manufacturer and model
// ("unknown" where the platform does not tell).
struct OperatingSystemInfo {
  std::string platform;
  std::string osVersion;
  std::string manufacturer;
  std::string device;
};
OperatingSystemInfo operatingSystemInfo();

}  // namespace Platform
