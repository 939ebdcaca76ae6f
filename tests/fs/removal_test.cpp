#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fs/pathutil.h"
#include "platform/filenames.h"
#include "support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using Platform::pathFromUtf8;
using Platform::utf8FromPath;

// Entries deleteFilesIn must remove on every system: names that a code page
// would turn into other names, and read-only files (which Windows refuses to
// delete until the attribute is lifted).
TEST(DeleteFilesIn, RemovesEntriesWhateverTheirNamesAndAttributes) {
  const struct {
    const char* label;
    const char* entry;  // relative UTF-8 path of a file
    bool readOnly;
  } cases[] = {
      {"plain", "plain.txt", false},
      {"UTF-8 name", "caf\xc3\xa9_\xe6\x97\xa5.txt", false},
      {"UTF-8 directory", "\xe6\x97\xa5/\xd0\xba.bin", false},
      {"read-only file", "locked.dat", true},
      {"read-only file below", "sub/locked.dat", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    morvik_test::TempDir dir;
    const std::string root = utf8FromPath(dir.path()) + "/garbage/";
    const fs::path file = pathFromUtf8(root + c.entry);
    fs::create_directories(file.parent_path());
    morvik_test::writeFile(file, "x");
    if (c.readOnly) fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);

    EXPECT_TRUE(Files::deleteFilesIn(root));
    EXPECT_TRUE(fs::is_empty(pathFromUtf8(root)));
  }
}

}  // namespace
