/*
 * Checks the two stages that retire old downloads: preCleanGarbage renames the whole download
 * directory to a new entry under garbage, and cleanGarbageFolder later deletes what has gathered
 * there. Each test lays out files in a temporary project directory, runs a stage, then compares
 * both the resulting tree and the captured log text. The current time is an argument of the first
 * stage, so the fixture can simulate a directory's age without waiting.
 */
#include "install/garbage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "analytics/reporter.h"
#include "fs/pathutil.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

class GarbageTest : public ::testing::Test {
 protected:
  fs::path download() const { return project.path() / "download"; }
  fs::path garbage() const { return project.path() / "garbage"; }

  // Runs preCleanGarbage as if `days` days had passed since the download
  // directory was created.
  void preCleanAfterDays(int days) {
    // The age is simulated by adding to the directory's real creation time: `days` = 2 passes a
    // time 172800 seconds after it. When the creation time cannot be read, the present time is
    // passed and `days` has no effect.
    std::int64_t created = 0;
    std::int64_t now = Platform::systemSeconds();
    if (Platform::fileCreationTime(download().string(), created)) now = created + days * 86400;
    Install::preCleanGarbage(project.dir(), now);
  }

  // The iterator throws when garbage is missing, so call this only after a step that must have
  // created the directory.
  std::vector<std::string> garbageEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(garbage())) names.push_back(entry.path().filename().string());
    return names;
  }

  // Declared first, so it is constructed before the other members and destroyed after them. Its
  // text accumulates over a whole test.
  LogCapture log;
  TempDir project;
  Analytics::Reporter analytics;  // never started: events are only logged
};

TEST_F(GarbageTest, OldDownloadDirectoryIsMovedUnderAUuidName) {
  writeFile(download() / "client.zip", "old package");
  preCleanAfterDays(1);
  EXPECT_FALSE(fs::exists(download()));
  // The count is asserted, not just expected, because names[0] is indexed right after.
  const std::vector<std::string> names = garbageEntries();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << names[0];
  EXPECT_EQ(readFile(garbage() / names[0] / "client.zip"), "old package");
  EXPECT_NE(log.text().find("[INFO]: PreGarbageClean: rename successfully"), std::string::npos);
}

TEST_F(GarbageTest, DownloadDirectoryStaysWhenCreatedTodayOrHoldingNothingVisible) {
  struct Case {
    const char* label;
    const char* file;  // null: empty directory
    int days;
  };
  const std::vector<Case> cases = {
      {"created today", "client.zip", 0},
      {"empty", nullptr, 3},
      {"only dot-named entries", ".client.zip.rec", 3},
  };
  for (const Case& c : cases) {
    // Starting from a new directory drops the previous case's file and gives the next case its own
    // creation time.
    fs::remove_all(download());
    fs::create_directories(download());
    if (c.file) writeFile(download() / c.file, "x");
    preCleanAfterDays(c.days);
    EXPECT_TRUE(fs::is_directory(download())) << c.label;
    EXPECT_TRUE(fs::is_directory(garbage())) << c.label;
    EXPECT_TRUE(garbageEntries().empty()) << c.label;
  }
  // A missing download directory must be passed over silently too. As the log accumulates, the one
  // check below covers this call and the three cases above.
  fs::remove_all(download());
  Install::preCleanGarbage(project.dir(), Platform::systemSeconds());
  EXPECT_EQ(log.text().find("PreGarbageClean"), std::string::npos);
}

TEST_F(GarbageTest, FailedMoveIsLogged) {
  // A regular file under the name garbage blocks the directory the move needs, so the rename has
  // no valid target. The download must then remain intact.
  writeFile(garbage(), "a file where the garbage directory belongs");
  writeFile(download() / "client.zip", "old package");
  preCleanAfterDays(2);
  EXPECT_TRUE(fs::exists(download() / "client.zip"));
  EXPECT_NE(log.text().find("[ERROR]: PreGarbageClean: rename failed"), std::string::npos);
}

TEST_F(GarbageTest, CleanGarbageFolderEmptiesItOrReportsTheFailure) {
  writeFile(garbage() / "0a1b2c3d-0000-0000-0000-000000000000/client.zip", "x");
  Install::cleanGarbageFolder(project.dir(), analytics.errorEventSink());
  EXPECT_TRUE(fs::is_directory(garbage()));
  EXPECT_TRUE(garbageEntries().empty());
  EXPECT_NE(log.text().find("[INFO]: GarbageClean: success"), std::string::npos);

  // With the folder itself gone, the second run must report an error that names the full path in
  // the platform's separators.
  fs::remove_all(garbage());
  Install::cleanGarbageFolder(project.dir(), analytics.errorEventSink());
  EXPECT_NE(log.text().find("[ERROR]: launcher:cleanDownloadFolder:" + project.dir() +
                            morvik_test::nativeSeparators("garbage/")),
            std::string::npos)
      << log.text();
}

}  // namespace
