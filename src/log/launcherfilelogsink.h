#pragma once
// The launcher's one log sink: a header block, then one line per message in
// the form "(launcher) YYYY-MM-DD hh:mm:ss [LEVEL]: text", each line flushed
// and echoed to the platform's debugger output. Open and write failures are
// ignored: the stream stays failed and the echo goes on.

#include <fstream>
#include <string>

#include "log/log.h"

namespace Log {

class LauncherFileLogSink : public std::ofstream {
 public:
  // Truncates filePath and writes the header. A path longer than the
  // platform's limit is not opened.
  explicit LauncherFileLogSink(const std::string& filePath);

  // Called by the log worker only, one message at a time.
  void writeLogMessage(Level level, const std::string& text);
};

// "<prefix>-YYYYMMDD-hhmmss.log" for the local time now.
std::string timestampedLogFileName(const std::string& prefix);

}  // namespace Log
