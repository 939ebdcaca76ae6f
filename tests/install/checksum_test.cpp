/*
 * Checks MD5 hashing of files, the parsing of checksum lists and the verification of an installed
 * directory against its list. The tests build on each other in that order: digests are compared
 * with published values first, then lines of a list are turned into a map from name to digest,
 * then whole directories are checked. Verification resolves the listed names against the directory
 * that holds the list. A failed checkMd5 also deletes the directory's content, so tests that run
 * it repeatedly must build the files again.
 */
#include "install/checksum.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace fs = std::filesystem;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

// RFC 1321 test suite digests.
const std::string MD5_EMPTY = "d41d8cd98f00b204e9800998ecf8427e";
const std::string MD5_ABC = "900150983cd24fb0d6963f7d28e17f72";
const std::string MD5_MESSAGE_DIGEST = "f96b697d7cb7938d525a2f31aaf161d0";
const std::string MD5_MILLION_A = "7707d6ae4e027c70eea2a935c2296f21";

// Gives the digest as lower case hex with the high half of each byte first, so 0x90 becomes "90".
// The reference digests are written the same way and can be compared as text.
std::string hexOf(const Install::Md5Digest& digest) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

TEST(Md5OfFile, MatchesReferenceDigestsAcrossBlockBoundaries) {
  TempDir dir;
  // The lengths matter: 0 and 14 bytes fit in one 64-byte MD5 block with the padding, while
  // 1000000 bytes are exactly 15625 blocks, so the padding needs a block of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", MD5_EMPTY},
      {"abc", MD5_ABC},
      {"message digest", MD5_MESSAGE_DIGEST},
      {std::string(1000000, 'a'), MD5_MILLION_A},
  };
  for (const auto& [content, expected] : cases) {
    writeFile(dir.path() / "f", content);
    Install::Md5Digest digest{};
    ASSERT_TRUE(Install::md5OfFile((dir.path() / "f").string(), digest));
    EXPECT_EQ(hexOf(digest), expected) << content.size() << " bytes";
  }
}

TEST(Md5OfFile, FailsForMissingFilesAndDirectories) {
  TempDir dir;
  Install::Md5Digest digest{};
  EXPECT_FALSE(Install::md5OfFile((dir.path() / "missing").string(), digest));
  // A directory can be opened on some systems, so failing to read it has to count as a failure
  // too.
  EXPECT_FALSE(Install::md5OfFile(dir.path().string(), digest));
}

struct ParseCase {
  const char* label;
  std::string line;
  std::string name;  // empty: the line yields nothing
};

TEST(ParseChecksumFile, ReadsOnlyWellFormedLines) {
  const std::string upper = "900150983CD24FB0D6963F7D28E17F72";
  // After 32 hex digits come a blank and one more character, whatever it is, and the rest of the
  // line is the name. In " #d.txt" the "#" is therefore skipped. With 33 digits a digit stands
  // where the blank should be, and the line yields nothing.
  const std::vector<ParseCase> cases = {
      {"two blanks", MD5_ABC + "  a.txt", "a.txt"},
      {"binary marker", MD5_ABC + " *b.txt", "b.txt"},
      {"upper case digest", upper + "  c.txt", "c.txt"},
      {"blank and any character", MD5_ABC + " #d.txt", "d.txt"},
      {"leading blanks", "   " + MD5_ABC + "  e.txt", "e.txt"},
      {"backslash name", MD5_ABC + "  sub\\f.txt", "sub\\f.txt"},
      {"name with blanks", MD5_ABC + "  my file.txt", "my file.txt"},
      {"carriage return", MD5_ABC + "  g.txt\r", "g.txt"},
      {"end-of-file byte in the name", MD5_ABC + "  g\x1ah.txt", "g\x1ah.txt"},
      {"UTF-8 name", MD5_ABC + "  caf\xc3\xa9_\xe6\x97\xa5.txt", "caf\xc3\xa9_\xe6\x97\xa5.txt"},
      {"name of 254", MD5_ABC + "  " + std::string(254, 'n'), std::string(254, 'n')},
      {"name of 255", MD5_ABC + "  " + std::string(255, 'm'), ""},
      {"31 digits", MD5_ABC.substr(1) + "  short.txt", ""},
      {"33 digits", MD5_ABC + "0  long.txt", ""},
      {"not hexadecimal", "900150983cd24fb0d6963f7d28e17fzz  bad.txt", ""},
      {"no name", MD5_ABC + "  ", ""},
      {"digest only", MD5_ABC, ""},
      {"empty line", "", ""},
      {"very long line", MD5_ABC + "  " + std::string(5000, 'v'), ""},
  };
  TempDir dir;
  for (const ParseCase& c : cases) {
    writeFile(dir.path() / "checksums.md5", c.line + "\n");
    const auto list = Install::parseChecksumFile((dir.path() / "checksums.md5").string());
    if (c.name.empty()) {
      EXPECT_TRUE(list.empty()) << c.label;
    } else {
      ASSERT_EQ(list.size(), 1u) << c.label;
      EXPECT_EQ(list.begin()->first, c.name) << c.label;
      // Every accepted row carries the digest of "abc", the upper case one included, so one
      // expected value serves them all.
      EXPECT_EQ(hexOf(list.begin()->second), MD5_ABC) << c.label;
    }
  }
}

TEST(ParseChecksumFile, SkipsBadLinesKeepsLastDigestAndOrdersByBytes) {
  TempDir dir;
  // "b.txt" is listed twice, and its second digest wins although that last line has no line end.
  // "B.txt" sorts first because 'B' is 0x42 and 'a' is 0x61.
  writeFile(dir.path() / "checksums.md5", MD5_EMPTY + "  b.txt\n" + "garbage line\n" + MD5_ABC + "  B.txt\n" +
                                              MD5_EMPTY + "  a.txt\n" + MD5_ABC + "  b.txt");
  const auto list = Install::parseChecksumFile((dir.path() / "checksums.md5").string());
  std::vector<std::string> names;
  for (const auto& [name, digest] : list) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(hexOf(list.at("b.txt")), MD5_ABC);
  EXPECT_TRUE(Install::parseChecksumFile((dir.path() / "missing.md5").string()).empty());
}

// The list is read as bytes on every system: CR LF line ends and a 0x1A
// byte (which ends a text-mode read on Windows) change nothing.
TEST(ParseChecksumFile, LinesAfterAnEndOfFileByteAreRead) {
  TempDir dir;
  writeFile(dir.path() / "checksums.md5", MD5_EMPTY + "  a.txt\r\n\x1a\r\n" + MD5_ABC + "  b.txt\r\n");
  const auto list = Install::parseChecksumFile((dir.path() / "checksums.md5").string());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(hexOf(list.at("a.txt")), MD5_EMPTY);
  EXPECT_EQ(hexOf(list.at("b.txt")), MD5_ABC);
}

TEST(ParseChecksumFile, RandomBytesNeverYieldInvalidEntries) {
  TempDir dir;
  // The fixed seed gives the same 200 files on every run, so a failure can be repeated.
  std::mt19937 random(1321);
  const std::string alphabet = "0123456789abcdefABCDEF \t*\r\n\\/.xyz";
  for (int round = 0; round < 200; ++round) {
    std::string content;
    const std::size_t length = random() % 2000;
    for (std::size_t i = 0; i < length; ++i) {
      // Odd rounds use arbitrary bytes. Even rounds draw from hex digits, blanks, line ends and
      // path characters, which come closer to real lines.
      content += round % 2 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    }
    writeFile(dir.path() / "checksums.md5", content);
    for (const auto& [name, digest] : Install::parseChecksumFile((dir.path() / "checksums.md5").string())) {
      EXPECT_FALSE(name.empty());
      // The limit itself is excluded, in line with the table above, where a name of 254 bytes is
      // read and one of 255 is not.
      EXPECT_LT(name.size(), Install::CHECKSUM_MAX_NAME);
      EXPECT_EQ(name.find('\n'), std::string::npos);
    }
  }
}

// An installed directory: two files, one of them in a subdirectory.
class CheckMd5Test : public ::testing::Test {
 protected:
  // Also called directly by a test that has to restore the files after a failed check has removed
  // them.
  void SetUp() override {
    writeFile(root.path() / "install/abc.txt", "abc");
    writeFile(root.path() / "install/sub/msg.txt", "message digest");
  }
  std::string dir() const { return (root.path() / "install").string() + "/"; }
  void writeList(const std::string& content) { writeFile(root.path() / "install/checksums.md5", content); }
  bool check() { return Install::checkMd5(dir()); }

  TempDir root;
};

TEST_F(CheckMd5Test, MatchingListVerifiesAndKeepsEverything) {
  // A list written on Windows must work on every system: the lines end in CR LF and the backslash
  // in the name leads to the file in "sub".
  writeList(MD5_ABC + "  abc.txt\r\n" + MD5_MESSAGE_DIGEST + " *sub\\msg.txt\r\n");
  EXPECT_TRUE(check());
  EXPECT_EQ(readFile(root.path() / "install/sub/msg.txt"), "message digest");
}

TEST_F(CheckMd5Test, DirectoryWithoutListVerifiesAndKeepsEverything) {
  EXPECT_TRUE(check());
  EXPECT_TRUE(fs::exists(root.path() / "install/abc.txt"));
}

TEST_F(CheckMd5Test, ShortDigestLineIsIgnored) {
  // The first line has only 31 digits because substr(1) drops one. It yields no entry, so the
  // valid second line alone decides.
  writeList(MD5_ABC.substr(1) + "  abc.txt\n" + MD5_ABC + "  abc.txt\n");
  EXPECT_TRUE(check());
}

struct FailingList {
  const char* label;
  std::string list;
};

TEST_F(CheckMd5Test, FailureEmptiesTheDirectoryButKeepsDotEntries) {
  // Each list also holds a correct entry or names something that exists, yet one entry that cannot
  // be verified fails the whole directory.
  const std::vector<FailingList> cases = {
      {"mismatch", MD5_ABC + "  abc.txt\n" + MD5_ABC + "  sub/msg.txt\n"},
      {"missing file", MD5_ABC + "  abc.txt\n" + MD5_ABC + "  gone.txt\n"},
      {"directory listed", MD5_ABC + "  sub\n"},
  };
  for (const FailingList& c : cases) {
    // The previous round emptied the directory, so its files are written again.
    SetUp();
    writeFile(root.path() / "install/.keep", "hidden");
    writeList(c.list);
    EXPECT_FALSE(check()) << c.label;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root.path() / "install")) {
      left.push_back(entry.path().filename().string());
    }
    // The list itself, the subdirectory and even the files that matched are gone; only the name
    // starting with a dot remains.
    EXPECT_EQ(left, std::vector<std::string>{".keep"}) << c.label;
  }
}

// A list naming files outside its directory must fail without reading them,
// even when the named file exists and its digest is right.
TEST_F(CheckMd5Test, NamesOutsideTheDirectoryFailTheVerification) {
  // The content fits the digest used below, so only the name can make the verification fail.
  writeFile(root.path() / "outside.txt", "abc");
  // Covers parent steps with either separator, one hidden behind a real subdirectory, an absolute
  // path, a leading backslash and a drive letter.
  const std::vector<std::string> names = {
      "../outside.txt", "sub/../../outside.txt", "..\\outside.txt", (root.path() / "outside.txt").string(),
      "\\outside.txt",  "C:/outside.txt",
  };
  for (const std::string& name : names) {
    writeFile(root.path() / "install/checksums.md5", MD5_ABC + "  " + name + "\n");
    EXPECT_FALSE(Install::verifyChecksumFile((root.path() / "install/checksums.md5").string())) << name;
  }
  EXPECT_EQ(readFile(root.path() / "outside.txt"), "abc");
}

TEST(VerifyChecksumFile, RequiresTheMd5Suffix) {
  TempDir dir;
  writeFile(dir.path() / "abc.txt", "abc");
  // The suffix is compared with its letter case and must end the name. The content is valid in all
  // three lists, so the name alone causes the refusal.
  for (const char* listName : {"checksums.MD5", "checksums.txt", "checksums.md5.bak"}) {
    writeFile(dir.path() / listName, MD5_ABC + "  abc.txt\n");
    EXPECT_FALSE(Install::verifyChecksumFile((dir.path() / listName).string())) << listName;
  }
  writeFile(dir.path() / "other.md5", MD5_ABC + "  abc.txt\n");
  EXPECT_TRUE(Install::verifyChecksumFile((dir.path() / "other.md5").string()));
}

}  // namespace
