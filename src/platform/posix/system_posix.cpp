/*
 * Reports facts about the running program and its host, taken from /proc, the environment, uname
 * and libuuid. Failures show up as an empty string or preset text, not as an error. The only state
 * kept is a language id for each thread, which stays in this process and does not touch the C
 * library's locale.
 */
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/system.h"

namespace Platform {

std::string executablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long target short without an error, so a completely full buffer may be
    // incomplete and is doubled, 4096 to 8192, for another try.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string launchCommandLine(int argc, const char* const* argv) {
  std::string cmdLine;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) break;
    if (i > 1) cmdLine += ' ';
    // Arguments are joined without quoting, so a command line passed as one argument comes back
    // unchanged.
    cmdLine += argv[i];
  }
  return cmdLine;
}

std::string userInterfaceLocale() {
  // This is the POSIX order of precedence; an empty variable counts as unset.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

void debugOutput(const std::string&) {}

namespace {
thread_local std::uint16_t t_threadLocale = 0;
}

bool setThreadLocale(std::uint16_t languageId) {
  t_threadLocale = languageId;
  return true;
}

std::uint16_t threadLocale() {
  return t_threadLocale;
}

std::string newUuidText() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // The text form has 36 characters plus the terminating null.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

OperatingSystemInfo operatingSystemInfo() {
  OperatingSystemInfo info{"linux", "linux 0", "unknown", "unknown"};
  utsname name{};
  if (::uname(&name) != 0) return info;
  // The kernel release looks like "6.1.0-18-amd64": keep its leading numbers.
  std::string version;
  int numbers = 0;
  for (const char* p = name.release; *p != '\0' && numbers < 3; ++p) {
    if (*p >= '0' && *p <= '9') {
      version += *p;
    } else if (*p == '.' && !version.empty() && version.back() != '.') {
      if (++numbers == 3) break;
      version += '.';
    } else {
      break;
    }
  }
  while (!version.empty() && version.back() == '.') version.pop_back();
  if (!version.empty()) info.osVersion = "linux " + version;
  return info;
}

}  // namespace Platform
