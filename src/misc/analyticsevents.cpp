/*
 * Turns analytics events into log lines, design events at INFO and formatted error events at
 * ERROR; starting and stopping do nothing.
 */
#include "misc/analyticsevents.h"

#include <cstdarg>
#include <cstdio>

namespace MiscUtil {

void initAnalytics() {}

void gaAddDesignEvent(const std::string& eventId) { LOG_INFO("%s", eventId.c_str()); }

void gaAddErrorEvent(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // An empty or failed format logs nothing; longer text is cut at 4095 bytes.
  if (written <= 0) return;
  LOG_ERROR("%s", buffer);
}

void shutdownAnalytics() {}

}  // namespace MiscUtil
