#include "platform/system.h"

#include <unistd.h>

#include <vector>

namespace LAUNCHER::Platform {

std::string executablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

void debugOutput(const std::string&) {}

namespace {
thread_local std::uint16_t t_threadLocale = 0;
}

bool setThreadLocale(std::uint16_t languageId) {
  t_threadLocale = languageId;
  return true;
}

std::uint16_t threadLocale() { return t_threadLocale; }

}  // namespace LAUNCHER::Platform
