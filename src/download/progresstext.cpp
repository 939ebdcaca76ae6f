/*
 * Turns raw download figures into display text; ProgressText joins the size, speed and time
 * formatters and drops speed and time once all bytes are in.
 */
#include "download/progresstext.h"

#include <cstdio>

namespace {

std::string OneDecimal_(float value, const char* unit) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.1f%s", static_cast<double>(value), unit);
  return buffer;
}

}  // namespace

std::string FormatSize(std::int64_t bytes) {
  if (bytes <= 0) return "0";
  if (bytes < 1000) return std::to_string(bytes) + "B";
  // The unit changes before the divisor is reached, so 1000 bytes give 0.98, shown as "1.0 KB".
  if (bytes < 1024000) return OneDecimal_(static_cast<float>(bytes) / 1024.0f, " KB");
  return OneDecimal_(static_cast<float>(bytes) / 1048576.0f, " MB");
}

std::string FormatTimeLeft(std::int64_t seconds) {
  if (seconds <= 0) return "";
  if (seconds < 60) return std::to_string(seconds) + " sec left";
  // Adding 30 rounds to the nearest minute: 89 gives 1, 90 gives 2.
  if (seconds < 3600) return std::to_string((seconds + 30) / 60) + " min left";
  return std::to_string(seconds / 3600) + " hr " + std::to_string((seconds % 3600 + 30) / 60) + " min left";
}

std::string SpeedText(std::int64_t bytesPerSecond) {
  return FormatSize(bytesPerSecond) + "/s";
}

int ProgressPercent(const ProgressInputs& in) {
  if (!in.sizeKnown || in.fileSize <= 0) return 0;
  // Multiplying first keeps the fraction from truncating to 0: 12 of 45 gives 26.
  return static_cast<int>(in.downloaded * 100 / in.fileSize);
}

std::string ProgressText(const ProgressInputs& in) {
  if (!in.sizeKnown) return "";
  std::string text;
  const bool unfinished = in.downloaded < in.fileSize;
  if (unfinished) text = SpeedText(in.speed) + " - ";
  text += FormatSize(in.downloaded) + " of " + in.fileSizeText;
  // Without the speed check a stalled download would divide by zero.
  if (unfinished && in.speed > 0) text += ", " + FormatTimeLeft(in.remaining / in.speed);
  return text;
}
