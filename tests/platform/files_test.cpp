/*
 * Checks questions about the file system: whether a path lies inside a directory, which file
 * creation mask is in force, and how much disk space is free. The path test builds a small real
 * tree with a symbolic link, because the answer depends on resolved paths and not on their text
 * alone.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform_traits.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

// The rows fix the border cases: "installer" only shares its first letters with "install", ".."
// leads out again, a directory is not inside itself, an empty path or directory gives false, and
// the file asked about need not exist.
TEST(FilesTest, PathIsInsideComparesResolvedPaths) {
  TempDir root;
  fs::create_directories(root.path() / "install/client");
  fs::create_directories(root.path() / "installer");
  // Where symbolic links cannot be made (Wine), the rows through one are left out.
  std::error_code noLinks;
  // With an error code passed, a failure sets noLinks instead of throwing, and the loop below then
  // skips the rows marked throughLink.
  fs::create_symlink(root.path() / "install", root.path() / "link", noLinks);
  const std::string base = root.dir();
  struct Row {
    std::string path;
    std::string dir;
    bool inside;
    bool throughLink = false;
  };
  const bool ignoreCase = Platform::FILE_NAMES_IGNORE_CASE;
  const Row rows[] = {
      {base + "install/client/game.dat", base + "install/", true},
      {base + "install/client/game.dat", base + "install", true},
      {base + "install/missing/deeper/game.dat", base + "install/", true},
      {base + "link/client/game.dat", base + "install/", true, true},
      {base + "install/client/game.dat", base + "link/", true, true},
      {base + "INSTALL/client/game.dat", base + "install/", ignoreCase},
      {base + "install/client/game.dat", base + "Install/", ignoreCase},
      {base + "installer/game.dat", base + "install/", false},
      {base + "install/../installer/game.dat", base + "install/", false},
      {base + "install/", base + "install/", false},
      {base + "install", base + "install/", false},
      {"", base + "install/", false},
      {base + "install/client/game.dat", "", false},
      {"/usr/bin/game.dat", base + "install/", false},
  };
  for (const Row& row : rows) {
    if (row.throughLink && noLinks) continue;
    EXPECT_EQ(Platform::pathIsInside(row.path, row.dir), row.inside) << row.path << " in " << row.dir;
  }
}

TEST(FilesTest, FileCreationMaskIsReadWithoutChangingIt) {
  // The mask belongs to the whole process, so each round puts the previous one back before the
  // next begins.
  for (mode_t mask : {022, 077, 002, 0}) {
    const mode_t previous = ::umask(mask);
    // Without POSIX permissions there is no mask to honour.
    EXPECT_EQ(Platform::fileCreationMask(), Platform::POSIX_PERMISSIONS ? mask : 0u);
    // umask returns the mask it replaces, so this one call restores the old mask and shows that
    // reading left the test's mask in place.
    EXPECT_EQ(::umask(previous), mask);
  }
}

TEST(FilesTest, FreeDiskSpaceOfAnExistingDirectory) {
  TempDir dir;
  std::uint64_t bytes = 0;
  EXPECT_TRUE(Platform::freeDiskSpace(dir.dir(), bytes));
  EXPECT_FALSE(Platform::freeDiskSpace((dir.path() / "missing/dir").string(), bytes));
}

}  // namespace
