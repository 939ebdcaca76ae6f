/*
 * Runs the Files path helpers against fixed expectations. The name functions are fed tables of
 * input and expected text, while the directory functions work on small trees that each test builds
 * in its own TempDir. Where a failure should be reported, a LogCapture is created before the call
 * and the captured text is searched for the exact line. Inputs mix both separators, so paths in
 * expected log text go through slashed first.
 */
#include "fs/pathutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "install/checksum.h"
#include "platform/clock.h"
#include "platform/filenames.h"
#include "platform/files.h"
#include "platform_traits.h"
#include "support/removalblock.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::RemovalBlock;
using morvik_test::TempDir;
using morvik_test::writeFile;
using Platform::utf8FromPath;

namespace {

// The UTF-8 text of path with "/" for every separator, as Files::normalize
// writes directories.
std::string slashed(const fs::path& path) {
  std::string text = utf8FromPath(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// One row for a function taking a text and a switch. The meaning of flag depends on the test:
// lower-casing for normalize, keeping the extension for fileName, keeping the dot for extension.
struct TextCase {
  std::string input;
  bool flag;
  std::string expected;
};

// Separator runs shrink to one, except at the start, where two or more become exactly two so that
// a share name survives: "///x" gives "//x", but "/x" stays. A trailing separator is kept.
TEST(PathUtilNames, Normalize) {
  const std::vector<TextCase> cases = {
      {"C:\\a\\b", false, "C:/a/b"},
      {"D:\\Games\\X\\", true, "d:/games/x/"},
      {"a//b\\\\/c", false, "a/b/c"},
      {"\\\\server\\share\\\\x", false, "//server/share/x"},
      {"//server//share", false, "//server/share"},
      {"///x", false, "//x"},
      {"/x", false, "/x"},
      {"", false, ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(Files::normalize(c.input, c.flag), c.expected) << c.input;
}

TEST(PathUtilNames, RootsAndRootOf) {
  // A drive counts as a root with or without its separator, but "//" does not.
  for (const char* root : {"/", "C:", "C:/", "c:\\"}) EXPECT_TRUE(Files::isRoot(root)) << root;
  for (const char* other : {"", "C", "ab", "C:/a", "//", "/a"}) EXPECT_FALSE(Files::isRoot(other)) << other;

  // The root comes back with "/" even when the input used a backslash, and a relative or empty
  // path has none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\a\\b", "C:/"}, {"/usr/x", "/"}, {"\\usr", "/"}, {"x/y", ""}, {"", ""},
  };
  for (const auto& [path, root] : cases) EXPECT_EQ(Files::rootOf(path), root) << path;
}

// Both functions split at the last dot: "a/b.tar.gz" yields "b.tar" and ".gz". A path ending in a
// separator has an empty file name.
TEST(PathUtilNames, FileNameAndExtension) {
  const std::vector<TextCase> names = {
      {"C:\\a\\b.txt", true, "b.txt"}, {"C:\\a\\b.txt", false, "b"}, {"a/b.tar.gz", false, "b.tar"},
      {"noext", false, "noext"},       {"dir/", true, ""},           {"plain", true, "plain"},
  };
  for (const TextCase& c : names) EXPECT_EQ(Files::fileName(c.input, c.flag), c.expected) << c.input;

  const std::vector<TextCase> extensions = {
      {"a/b.tar.gz", true, ".gz"},
      {"a/b.tar.gz", false, "gz"},
      {"noext", true, ""},
      {"x.", false, ""},
  };
  for (const TextCase& c : extensions) EXPECT_EQ(Files::extension(c.input, c.flag), c.expected) << c.input;
}

// Runs the test body with a fresh directory as the working directory.
class WorkingDirTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is saved before switching.
  // TearDown runs before dir is destroyed, which means the process has already left the directory
  // by then.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  TempDir dir;

 private:
  fs::path previous_;
};

TEST_F(WorkingDirTest, CreateDirMakesEveryMissingLevel) {
  const std::vector<std::string> paths = {
      (dir.path() / "abs/a/b").string(),
      dir.path().string() + "\\back\\slash\\",
      "rel/x/y",
      ".cache/inner",
      "./dot/slash",
  };
  // The check goes through normalize because a backslash is an ordinary name character on POSIX
  // systems, where the raw text would name something else. The second call shows that an existing
  // directory counts as success.
  for (const std::string& path : paths) {
    EXPECT_TRUE(Files::createDir(path)) << path;
    EXPECT_TRUE(fs::is_directory(Files::normalize(path, false))) << path;
    EXPECT_TRUE(Files::createDir(path)) << "again: " << path;
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "rel/x"));
}

TEST_F(WorkingDirTest, CreateDirReportsTheLevelItCannotCreate) {
  LogCapture log;
  writeFile(dir.path() / "blocker", "a file");
  EXPECT_FALSE(Files::createDir((dir.path() / "blocker/sub").string()));
  // The logged path ends at the level that failed, "blocker/", and not at the requested
  // "blocker/sub".
  EXPECT_NE(
      log.text().find("[ERROR]: PathUtil::CreateDir error code = [17] , dir = [" + slashed(dir.path()) + "/blocker/]"),
      std::string::npos)
      << log.text();
}

TEST(PathUtilDirs, DirExistsEnsureDirAndHasEntries) {
  TempDir dir;
  const std::string base = dir.path().string();
  EXPECT_TRUE(Files::dirExists(base + "/"));
  EXPECT_FALSE(Files::dirExists(base + "/missing"));
  // A bare drive is expected to exist on every system, with no condition on the platform.
  EXPECT_TRUE(Files::dirExists("C:"));

  // ensureDir needs a trailing separator: without one it returns false and creates nothing, not
  // even the levels before the last name.
  EXPECT_FALSE(Files::ensureDir(""));
  EXPECT_FALSE(Files::ensureDir(base + "/no-separator"));
  EXPECT_FALSE(fs::exists(dir.path() / "no-separator"));
  EXPECT_TRUE(Files::ensureDir(base + "/made/here/"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "made/here"));

  // Missing and empty directories both report no entries. Names starting with a dot, whether file
  // or directory, do not count either, so the result turns true only once "visible" is written.
  EXPECT_FALSE(Files::hasEntries(base + "/missing/"));
  EXPECT_FALSE(Files::hasEntries(base + "/made/here/"));
  writeFile(dir.path() / "made/here/.hidden", "x");
  fs::create_directories(dir.path() / "made/here/.dotdir");
  EXPECT_FALSE(Files::hasEntries(base + "/made/here/"));
  writeFile(dir.path() / "made/here/visible", "x");
  EXPECT_TRUE(Files::hasEntries(base + "/made/here/"));
}

TEST(PathUtilDirs, DelFilesInDirEmptiesTheTreeButNeverFollowsLinks) {
  TempDir dir;
  writeFile(dir.path() / "tree/a.txt", "a");
  writeFile(dir.path() / "tree/sub/deep/b.txt", "b");
  writeFile(dir.path() / "tree/.hidden", "stays");
  writeFile(dir.path() / "outside/keep.txt", "keep");
  // Where symbolic links cannot be made (Wine), the walk is checked without one.
  std::error_code noLinks;
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "tree/link", noLinks);

  EXPECT_TRUE(Files::deleteFilesIn(dir.path().string() + "/tree\\"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path() / "tree"))
    left.push_back(entry.path().filename().string());
  // The link itself must be gone from the tree, while the file behind it is still readable: the
  // walk removes a link without entering its target.
  EXPECT_EQ(left, std::vector<std::string>{".hidden"});
  EXPECT_EQ(readFile(dir.path() / "outside/keep.txt"), "keep");

  // A dot-named entry below keeps its directory, and the walk stops there.
  writeFile(dir.path() / "tree/sub/.keep", "k");
  EXPECT_FALSE(Files::deleteFilesIn((dir.path() / "tree").string()));
  EXPECT_TRUE(fs::exists(dir.path() / "tree/sub/.keep"));
  EXPECT_FALSE(Files::deleteFilesIn((dir.path() / "missing").string()));
}

TEST(PathUtilDirs, FileThatCannotBeRemovedStopsTheWalkAndOnlyDelFilesInDirLogsIt) {
  TempDir dir;
  const fs::path stuck = dir.path() / "tree/stuck.txt";
  writeFile(stuck, "x");
  // Both results start as true, the opposite of what is expected, and are copied out of the scope
  // below so that the checks run after the block is lifted.
  bool silent = true;
  bool logged = true;
  std::string silentText;
  std::string text;
  LogCapture log;
  {
    const RemovalBlock block(stuck);
    if (!block.active()) GTEST_SKIP() << "cannot keep a file from being removed here";
    silent = Install::removeDirContents((dir.path() / "tree").string());
    // This snapshot has to be taken before deleteFilesIn runs, or the error logged there would
    // show up in the text that must hold none.
    silentText = log.text();
    logged = Files::deleteFilesIn((dir.path() / "tree").string());
    text = log.text();
  }

  EXPECT_FALSE(silent);
  EXPECT_FALSE(logged);
  EXPECT_EQ(silentText.find("[ERROR]"), std::string::npos) << silentText;
  // The directory part is written with "/", but the file name is joined with the platform's own
  // separator, so on Windows the line mixes both.
  EXPECT_NE(text.find("[ERROR]: PathUtil::DelFilesInDir error code = [" + std::to_string(RemovalBlock::refusalCode()) +
                      "] , fullname = [" + slashed(dir.path() / "tree") + Platform::PATH_SEPARATOR_TEXT + "stuck.txt]"),
            std::string::npos)
      << text;
}

TEST(PathUtilDirs, CreatedTodayComparesUtcDays) {
  TempDir dir;
  const std::string path = (dir.path() / "download").string();
  EXPECT_FALSE(Files::createdToday(path, Platform::systemSeconds()));
  fs::create_directory(path);
  std::int64_t created = 0;
  // The creation time is read back from the file system, and the day limits below are meaningless
  // without it, hence the assertion that ends the test.
  ASSERT_TRUE(Platform::fileCreationTime(path, created));

  struct Case {
    std::int64_t now;
    bool today;
  };
  // Rounds down to midnight UTC: for created = 172900 the remainder is 100 and dayStart 172800.
  // The same day then runs up to 259199, and 259200 is the next one. A time before dayStart is
  // also not today, so the days must be equal, not merely less than 24 hours apart.
  const std::int64_t dayStart = created - created % 86400;
  const std::vector<Case> cases = {
      {dayStart, true},
      {dayStart + 86399, true},
      {dayStart - 1, false},
      {dayStart + 86400, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Files::createdToday(path, c.now), c.today) << c.now - dayStart;
}

TEST(PathUtilDirs, MoveRenames) {
  TempDir dir;
  writeFile(dir.path() / "from/file", "x");
  EXPECT_TRUE(Files::movePath((dir.path() / "from").string(), (dir.path() / "to").string()));
  EXPECT_EQ(readFile(dir.path() / "to/file"), "x");
  // The source no longer exists after the first move, so repeating it must fail.
  EXPECT_FALSE(Files::movePath((dir.path() / "from").string(), (dir.path() / "again").string()));
}

}  // namespace
