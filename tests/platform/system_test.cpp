#include "platform/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace {

TEST(SystemTest, ThreadLocaleIsRecordedPerThread) {
  EXPECT_TRUE(LAUNCHER::Platform::setThreadLocale(1036));
  EXPECT_EQ(LAUNCHER::Platform::threadLocale(), 1036);

  std::uint16_t seenBefore = 1;
  std::uint16_t seenAfter = 0;
  std::thread other([&] {
    seenBefore = LAUNCHER::Platform::threadLocale();
    LAUNCHER::Platform::setThreadLocale(1041);
    seenAfter = LAUNCHER::Platform::threadLocale();
  });
  other.join();
  EXPECT_EQ(seenBefore, 0);
  EXPECT_EQ(seenAfter, 1041);
  EXPECT_EQ(LAUNCHER::Platform::threadLocale(), 1036);
}

TEST(SystemTest, ExecutablePathNamesThisProgram) {
  const std::string path = LAUNCHER::Platform::executablePath();
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_system_test");
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

}  // namespace
