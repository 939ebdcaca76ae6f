#include "platform/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "platform_traits.h"

namespace {

TEST(SystemTest, ThreadLocaleIsRecordedPerThread) {
  // What a thread reports before any choice: 0 on POSIX, the user's locale on Windows.
  std::uint16_t fresh = 1;
  std::thread([&] { fresh = Platform::threadLocale(); }).join();
  ASSERT_NE(fresh, 1036);

  EXPECT_TRUE(Platform::setThreadLocale(1036));
  EXPECT_EQ(Platform::threadLocale(), 1036);

  std::uint16_t seenBefore = 1;
  std::uint16_t seenAfter = 0;
  std::thread other([&] {
    seenBefore = Platform::threadLocale();
    Platform::setThreadLocale(1041);
    seenAfter = Platform::threadLocale();
  });
  other.join();
  EXPECT_EQ(seenBefore, fresh);
  EXPECT_EQ(seenAfter, 1041);
  EXPECT_EQ(Platform::threadLocale(), 1036);
}

TEST(SystemTest, ExecutablePathNamesThisProgram) {
  const std::string path = Platform::executablePath();
  // ctest starts the test in the directory that holds the program.
  EXPECT_EQ(std::filesystem::path(path).stem(), "platform_system_test");
  EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
  EXPECT_TRUE(std::filesystem::equivalent(path, std::filesystem::path(path).filename())) << path;
}

TEST(SystemTest, UuidTextsAreRandomVersionFourInWindowsForm) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string text = Platform::newUuidText();
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(SystemTest, LaunchCommandLineJoinsTheArgumentsAfterTheProgramName) {
  if (!Platform::COMMAND_LINE_FROM_ARGUMENTS) {
    GTEST_SKIP() << "the command line comes from the system's text, not from the arguments "
                    "(the splitter's own tests cover it)";
  }
  const char* none[] = {"MorvikLauncher"};
  const char* one[] = {"MorvikLauncher", "userId=1&token=a b"};
  const char* several[] = {"MorvikLauncher", "userId=1", "&gameType=g", ""};
  EXPECT_EQ(Platform::launchCommandLine(1, none), "");
  EXPECT_EQ(Platform::launchCommandLine(0, nullptr), "");
  EXPECT_EQ(Platform::launchCommandLine(2, one), "userId=1&token=a b");
  EXPECT_EQ(Platform::launchCommandLine(4, several), "userId=1 &gameType=g ");
}

}  // namespace
