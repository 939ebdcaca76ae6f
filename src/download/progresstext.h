#pragma once
// The percentage and the one-line progress text a download reports on every
// tick of its master thread. Plain English, the same in every language.

#include <cstdint>
#include <string>

// "0" for n <= 0, "512B" below 1000, then one decimal in " KB" (divisor
// 1024) below 1024000 and in " MB" (divisor 1048576) above; no larger unit.
std::string FormatSize(std::int64_t bytes);

// "" for t <= 0, "59 sec left", "2 min left" (rounded), "1 hr 0 min left".
std::string FormatTimeLeft(std::int64_t seconds);

// FormatSize of the speed followed by "/s".
std::string SpeedText(std::int64_t bytesPerSecond);

// What the progress figures are computed from; all read on the master thread.
struct ProgressInputs {
  std::int64_t fileSize = 0;
  std::string fileSizeText;  // FormatSize(fileSize), fixed when the size became known
  std::int64_t downloaded = 0;
  std::int64_t remaining = 0;
  bool sizeKnown = false;
  std::int64_t speed = 0;  // bytes per second
};

// 0 while the size is unknown, else downloaded * 100 / fileSize, truncated.
int ProgressPercent(const ProgressInputs& in);

// "" while the size is unknown; otherwise e.g.
// "1.5 MB/s - 12.3 MB of 45.6 MB, 22 sec left", and once everything is in
// only "45.6 MB of 45.6 MB".
std::string ProgressText(const ProgressInputs& in);
