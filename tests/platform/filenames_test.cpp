/*
 * Checks that files and zip archives can be created, opened and listed by UTF-8 names, and that
 * two names compare by the platform's own rule. The tests build a UTF-8 path inside a temporary
 * directory, open it through the platform functions, and then look at the result by another route,
 * such as a standard stream or a directory listing. A name that was changed on the way would
 * therefore not be found again.
 */
#include "platform/filenames.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "support/testsupport.h"

namespace {

using Platform::openFile;
using Platform::pathFromUtf8;
using Platform::utf8FromPath;

// Names that a narrow (code page) file call on Windows turns into other names.
const char* const NAMES[] = {
    "plain.txt",
    "caf\xc3\xa9_\xe6\x97\xa5.txt",                      // café_日.txt
    "\xf0\x9f\x8e\xae game.bin",                         // a character outside the 16-bit plane
    "\xd0\xba\xd0\xbb\xd0\xb8\xd0\xb5\xd0\xbd\xd1\x82",  // Cyrillic, no extension
};

// The closing slash lets the tests append a file name directly.
std::string utf8Dir(const morvik_test::TempDir& dir) {
  return utf8FromPath(dir.path()) + "/";
}

// The file's content is its own name, so reading it back also shows that no two names ended up on
// the same file.
TEST(FileNamesTest, FilesOpenedByUtf8NameKeepThatName) {
  morvik_test::TempDir dir;
  for (const char* name : NAMES) {
    SCOPED_TRACE(name);
    const std::string path = utf8Dir(dir) + name;
    std::FILE* file = openFile(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(name, file);
    // Closing writes out the buffered text; the stream opened below could otherwise read an empty
    // file.
    std::fclose(file);

    // Read back through a stream opened by the converted path.
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, name);
  }
  // A directory is listed in no fixed order, so the names are compared as sets. Equality also
  // catches an extra file left under a garbled name.
  std::set<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(utf8Dir(dir)))) {
    listed.insert(utf8FromPath(entry.path().filename()));
  }
  EXPECT_EQ(listed, std::set<std::string>(std::begin(NAMES), std::end(NAMES)));
}

// The directory in the first path does not exist either, and reading modes create nothing, so both
// calls must give a null pointer.
TEST(FileNamesTest, MissingFileFailsToOpen) {
  morvik_test::TempDir dir;
  EXPECT_EQ(openFile(utf8Dir(dir) + "caf\xc3\xa9/none.txt", "rb"), nullptr);
  EXPECT_EQ(Platform::openZipReader(utf8Dir(dir) + "none.zip"), nullptr);
}

TEST(FileNamesTest, ZipArchiveWithUtf8NameIsWrittenAndRead) {
  morvik_test::TempDir dir;
  const std::string archive = utf8Dir(dir) + "paquete_\xe6\x97\xa5.zip";
  void* writer = Platform::createZipWriter(archive);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(zipOpenNewFileInZip64(writer, "a.txt", nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0),
            ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(writer, "hello", 5), ZIP_OK);
  ASSERT_EQ(zipCloseFileInZip(writer), ZIP_OK);
  // The zip format's directory of entries is written on closing, so the archive can be read only
  // after this call.
  ASSERT_EQ(zipClose(writer, nullptr), ZIP_OK);

  void* reader = Platform::openZipReader(archive);
  ASSERT_NE(reader, nullptr);
  unz_global_info64 info{};
  EXPECT_EQ(unzGetGlobalInfo64(reader, &info), UNZ_OK);
  EXPECT_EQ(info.number_entry, 1u);
  EXPECT_EQ(unzClose(reader), UNZ_OK);
  // Shows that the archive lies under the intended name; writer and reader could otherwise agree
  // on the same wrong one.
  EXPECT_TRUE(std::filesystem::exists(pathFromUtf8(archive)));
}

// Executable names of running processes are compared as the file system
// compares names: Windows ignores the case of letters, POSIX does not.
TEST(FileNamesTest, SameFileNameFollowsThePlatformsCaseRule) {
  const struct {
    const char* a;
    const char* b;
    bool same;            // on every system
    bool sameIfCaseless;  // where names ignore case
  } cases[] = {
      {"engine2.dat", "engine2.dat", true, true},
      {"engine2.dat", "Engine2.DAT", false, true},
      {"MorvikLauncher.exe", "morviklauncher.EXE", false, true},
      {"game.dat", "game.da", false, false},
      {"game.dat", "gamf.dat", false, false},
      {"caf\xc3\xa9.dat", "caf\xc3\xa9.dat", true, true},
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const bool expected = Platform::FILE_NAMES_IGNORE_CASE ? c.sameIfCaseless : c.same;
    EXPECT_EQ(Platform::sameFileName(c.a, c.b), expected);
    // The arguments are swapped to show that their order does not matter.
    EXPECT_EQ(Platform::sameFileName(c.b, c.a), expected);
  }
}

}  // namespace
