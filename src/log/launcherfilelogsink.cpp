/*
 * Writes the launcher's log, opening the stream once in the constructor and then adding one
 * stamped line per message. When the stream did not open, writeLogMessage skips the file and only
 * passes the line to the debugger output.
 */
#include "log/launcherfilelogsink.h"

#include <cstdio>
#include <ctime>

#include "platform/filenames.h"
#include "platform/system.h"
#include "platform_traits.h"

namespace Log {
namespace {

std::tm LocalNow_() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

LauncherFileLogSink::LauncherFileLogSink(const std::string& filePath) {
  if (filePath.empty() || filePath.size() >= Platform::MAX_PATH_LENGTH) {
    setstate(std::ios::failbit);
    return;
  }
  // Binary mode keeps each line end a single newline character on every platform.
  open(Platform::pathFromUtf8(filePath), std::ios::out | std::ios::trunc | std::ios::binary);
  const std::string rule(100, '-');
  std::tm t = LocalNow_();
  char date[64];
  std::snprintf(date, sizeof date, "LOG DATE: %02d-%02d-%04d %02d:%02d:%02d \n", t.tm_mon + 1, t.tm_mday,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  std::string header = rule + "\n" + date + rule + "\n";
  write(header.data(), static_cast<std::streamsize>(header.size()));
  flush();
}

void LauncherFileLogSink::writeLogMessage(Level level, const std::string& text) {
  std::tm t = LocalNow_();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::string line;
  // The parts around the text take 43 characters with WARNING (11 + 20 + 1 + 7 + 3 + 1), so one
  // allocation is enough.
  line.reserve(text.size() + 48);
  line.append("(launcher) ").append(stamp).append("[").append(levelName(level)).append("]: ");
  line.append(text).append("\n");
  if (is_open()) {
    write(line.data(), static_cast<std::streamsize>(line.size()));
    flush();
  }
  Platform::debugOutput(line);
}

// The stamp has one-second precision, so two calls within the same second and with the same prefix
// return the same name.
std::string timestampedLogFileName(const std::string& prefix) {
  std::tm t = LocalNow_();
  char name[64];
  std::snprintf(name, sizeof name, "-%04d%02d%02d-%02d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return prefix + name;
}

}  // namespace Log
