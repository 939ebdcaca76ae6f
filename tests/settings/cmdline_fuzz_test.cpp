// Randomized command lines through the whole parser: no input may crash it
// (run under AddressSanitizer/UBSan by the test script), and the properties
// every caller relies on hold for all of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "settings/cmdline.h"
#include "settings/launchsettings.h"

namespace {

const std::vector<std::string> kFragments = {
    "userId",
    "token",
    "gameType",
    "targetId",
    "lang",
    "country",
    "isKesto",
    "isNewEngine",
    "env",
    "testEnv",
    "preEnv",
    "=",
    "=",
    "&",
    "&",
    "&",
    ":",
    " ",
    "\t",
    "1",
    "0",
    "01",
    "-",
    "+",
    "test",
    "pre",
    "review",
    "IN",
    "in",
    "en_US",
    "18446744073709551615",
    "18446744073709551616",
    "99999999999999999999999",
    "\xff\xfe",
    "%",
    "\"",
    "\\",
    "/",
    "..",
    std::string(1, '\0'),
    std::string(300, 'x'),
};

std::string randomCmdLine(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> count(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, kFragments.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> coin(0, 9);
  std::string line;
  for (int n = count(rng); n > 0; --n) {
    if (coin(rng) == 0) {
      line += static_cast<char>(byte(rng));
    } else {
      line += kFragments[pick(rng)];
    }
  }
  return line;
}

std::uint64_t seed() {
  if (const char* text = std::getenv("MORVIK_FUZZ_SEED")) return std::strtoull(text, nullptr, 10);
  return 20261216;
}

}  // namespace

TEST(CmdLineFuzz, ParserHoldsItsPropertiesOnGeneratedLines) {
  std::mt19937_64 rng(seed());
  const char* keys[] = {"userId", "token", "env", "gameType", "lang", "", "&", "=", "x"};
  for (int iteration = 0; iteration < 20000; ++iteration) {
    const std::string line = randomCmdLine(rng);
    SCOPED_TRACE(::testing::Message() << "seed " << seed() << " iteration " << iteration);
    const LaunchSettings run = LaunchSettings::fromCmdLine(line, Settings::builtinDeployment());
    ASSERT_EQ(run.cmdLine, line);
    for (const char* key : keys) {
      const std::string value = Settings::getCmdLineValue(line, key);
      ASSERT_EQ(value.find('&'), std::string::npos) << key;
      if (!value.empty()) {
        ASSERT_NE(line.find(value), std::string::npos) << key;
      }
    }
    ASSERT_EQ(run.targetId.empty(), false);
    for (char c : run.country) ASSERT_FALSE(c >= 'a' && c <= 'z');

    // The line as logged yields no token value at all.
    const std::string shown = Settings::cmdLineWithoutToken(line);
    ASSERT_LE(shown.size(), line.size());
    ASSERT_EQ(Settings::getCmdLineValue(shown, "token"), "");
  }
}
