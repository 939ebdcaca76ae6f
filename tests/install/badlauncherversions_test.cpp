/*
 * Checks the per-project list of launcher versions that are recorded as bad, kept as JSON in the
 * project's launcher directory. The fixture gives each test a fresh project; a test then records
 * versions or writes the JSON by hand and reads the list back through the library or as raw text.
 * The calls are tied together only by the project directory they are given, so a test can change
 * the file between two of them and see the effect.
 */
#include "install/badlauncherversions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace fs = std::filesystem;
using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

class BadLauncherVersionsTest : public ::testing::Test {
 protected:
  // Only the directory is made. The record is missing until a test writes it, and a missing record
  // must read as an empty list.
  void SetUp() override { fs::create_directories(project.path() / "launcher"); }
  fs::path record() const { return project.path() / "launcher" / "badversions.json"; }

  LogCapture log;
  TempDir project;
};

TEST_F(BadLauncherVersionsTest, RecordedVersionIsKnownToEveryLaterReader) {
  EXPECT_TRUE(Install::readBadLauncherVersions(project.dir()).empty());
  EXPECT_FALSE(Install::isBadLauncherVersion(project.dir(), 101));

  ASSERT_TRUE(Install::recordBadLauncherVersion(project.dir(), 101));
  EXPECT_TRUE(Install::isBadLauncherVersion(project.dir(), 101));
  EXPECT_FALSE(Install::isBadLauncherVersion(project.dir(), 102));
  EXPECT_EQ(readFile(record()), "{\"badLauncherVersions\": [101]}\n");
}

TEST_F(BadLauncherVersionsTest, OnlyTheMostRecentVersionsAreKept) {
  // Ten versions leave eight: 1 and 2, the oldest, are dropped.
  for (int version = 1; version <= 10; ++version) Install::recordBadLauncherVersion(project.dir(), version);
  EXPECT_EQ(Install::readBadLauncherVersions(project.dir()), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
  // Recorded again: it becomes the most recent and is not listed twice.
  Install::recordBadLauncherVersion(project.dir(), 4);
  EXPECT_EQ(Install::readBadLauncherVersions(project.dir()), (std::vector<int>{3, 5, 6, 7, 8, 9, 10, 4}));
  // The list is already full, so 11 pushes out 3, while 4 stays because it was moved to the end.
  Install::recordBadLauncherVersion(project.dir(), 11);
  EXPECT_EQ(Install::readBadLauncherVersions(project.dir()), (std::vector<int>{5, 6, 7, 8, 9, 10, 4, 11}));
}

TEST_F(BadLauncherVersionsTest, DamagedRecordReadsAsEmptyAndIsReplacedByTheNextVersion) {
  for (const char* damaged :
       {"", "[101]", "{\"badLauncherVersions\": 101}", "{\"badLauncherVersions\": [101", "{\"other\": [101]}"}) {
    SCOPED_TRACE(damaged);
    writeFile(record(), damaged);
    EXPECT_TRUE(Install::readBadLauncherVersions(project.dir()).empty());
    EXPECT_NE(log.text().find("bad launcher versions: " + record().string() + " is damaged, ignored"),
              std::string::npos);
  }
  // Members that are not numbers are skipped; names in any letter case count.
  writeFile(record(), "{\"BadLauncherVersions\": [101, \"x\", null, 103]}");
  EXPECT_EQ(Install::readBadLauncherVersions(project.dir()), (std::vector<int>{101, 103}));
  ASSERT_TRUE(Install::recordBadLauncherVersion(project.dir(), 104));
  EXPECT_EQ(Install::readBadLauncherVersions(project.dir()), (std::vector<int>{101, 103, 104}));
}

}  // namespace
