/*
 * Pins the exact wording and rounding of the progress line: sizes and speeds, the time left, and
 * the percentage and full text built from a set of inputs.
 */
#include "download/progresstext.h"

#include <gtest/gtest.h>

namespace {

struct SizeCase {
  std::int64_t bytes;
  const char* text;
};

// Values are divided by 1024 but the unit changes at 1000: 1000 bytes is 0.98, shown as 1.0 KB,
// and 1023999 still reads 1000.0 KB. MB is the largest unit, so 3 GiB reads 3072.0 MB.
TEST(ProgressTextTest, FormatSizeUnitsAndThresholds) {
  const SizeCase cases[] = {
      {-5, "0"},
      {0, "0"},
      {1, "1B"},
      {512, "512B"},
      {999, "999B"},
      {1000, "1.0 KB"},
      {1536, "1.5 KB"},
      {1023999, "1000.0 KB"},
      {1024000, "1.0 MB"},
      {1048576, "1.0 MB"},
      {47815065, "45.6 MB"},
      {3LL << 30, "3072.0 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(SpeedText(0), "0/s");
  EXPECT_EQ(SpeedText(1572864), "1.5 MB/s");
}

struct TimeLeftCase {
  std::int64_t seconds;
  const char* text;
};

// Minutes are rounded without a carry into hours: 7199 s is 1 hr and 3599 s, which rounds to 60
// min.
TEST(ProgressTextTest, FormatTimeLeftRounding) {
  const TimeLeftCase cases[] = {
      {-1, ""},
      {0, ""},
      {1, "1 sec left"},
      {59, "59 sec left"},
      {60, "1 min left"},
      {89, "1 min left"},
      {90, "2 min left"},
      {3599, "60 min left"},
      {3600, "1 hr 0 min left"},
      {7199, "1 hr 60 min left"},
      {7200, "2 hr 0 min left"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimeLeft(c.seconds), c.text) << c.seconds;
}

struct ProgressCase {
  const char* name;
  ProgressInputs in;
  int percent;
  const char* text;
};

TEST(ProgressTextTest, PercentAndLine) {
  // The percentage is cut, not rounded: 12897485 of 47815065 is 26.97, shown as 26. The time left
  // is remaining bytes over speed: 34917580 / 1572864 gives 22 s, while 815065 / 1000000 gives 0
  // and so no text after the comma.
  const ProgressCase cases[] = {
      {"size unknown", {0, "0", 0, 0, false, 5000}, 0, ""},
      {"example line",
       {47815065, "45.6 MB", 12897485, 34917580, true, 1572864},
       26,
       "1.5 MB/s - 12.3 MB of 45.6 MB, 22 sec left"},
      {"no speed yet", {47815065, "45.6 MB", 0, 47815065, true, 0}, 0, "0/s - 0 of 45.6 MB"},
      {"under a second left",
       {47815065, "45.6 MB", 47000000, 815065, true, 1000000},
       98,
       "976.6 KB/s - 44.8 MB of 45.6 MB, "},
      {"complete", {47815065, "45.6 MB", 47815065, 0, true, 1572864}, 100, "45.6 MB of 45.6 MB"},
      {"beyond 2 GiB",
       {5LL << 30, "5120.0 MB", 4LL << 30, 1LL << 30, true, 1LL << 20},
       80,
       "1.0 MB/s - 4096.0 MB of 5120.0 MB, 17 min left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressPercent(c.in), c.percent) << c.name;
    EXPECT_EQ(ProgressText(c.in), c.text) << c.name;
  }
}

}  // namespace
