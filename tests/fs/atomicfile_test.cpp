#include "fs/atomicfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/filenames.h"
#include "support/testsupport.h"

using Files::FileIoResult;
using morvik_test::readFile;
using morvik_test::TempDir;

namespace {

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(Platform::utf8FromPath(entry.path().filename()));
  return names;
}

}  // namespace

TEST(AtomicFile, ReplaceCreatesAndOverwritesWithoutLeftovers) {
  TempDir dir;
  const std::string path = dir.dir() + "state.info";
  ASSERT_EQ(Files::replaceFileContent(path, std::string("first\0bytes", 11)), FileIoResult::Ok);
  EXPECT_EQ(readFile(path), std::string("first\0bytes", 11));
  ASSERT_EQ(Files::replaceFileContent(path, "2"), FileIoResult::Ok);
  EXPECT_EQ(readFile(path), "2");
  ASSERT_EQ(Files::replaceFileContent(path, ""), FileIoResult::Ok);
  EXPECT_EQ(readFile(path), "");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"state.info"});
}

TEST(AtomicFile, FailuresLeaveTheOldFileAndReportTheCause) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(Files::replaceFileContent(dir.dir() + "missing/state.info", "x", &error), FileIoResult::OpenFailed);
  EXPECT_FALSE(error.empty());

  // A directory in the way: the rename fails and nothing is left behind.
  std::filesystem::create_directories(dir.path() / "taken" / "child");
  error.clear();
  EXPECT_EQ(Files::replaceFileContent(dir.dir() + "taken", "x", &error), FileIoResult::WriteFailed);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken"});
}

TEST(AtomicFile, ReadWholeFile) {
  TempDir dir;
  std::string content = "stale";
  std::string error;
  EXPECT_EQ(Files::readWholeFile(dir.dir() + "absent", content, &error), FileIoResult::OpenFailed);
  EXPECT_EQ(content, "");
  EXPECT_EQ(error, "No such file or directory");
  morvik_test::writeFile(dir.path() / "f", std::string("a\0b\n", 4));
  EXPECT_EQ(Files::readWholeFile(dir.dir() + "f", content), FileIoResult::Ok);
  EXPECT_EQ(content, std::string("a\0b\n", 4));
  // A directory is there but unreadable, whether or not the platform opens it.
  EXPECT_EQ(Files::readWholeFile(dir.dir(), content), FileIoResult::ReadFailed);
  EXPECT_EQ(content, "");
}

// Binary content of sizes around the read block, under names that a code page
// would change, through both calls.
TEST(AtomicFile, ContentAndNameSurviveAWriteAndARead) {
  TempDir dir;
  const struct {
    const char* name;
    std::size_t size;
  } cases[] = {
      {"empty", 0},
      {"caf\xc3\xa9_\xe6\x97\xa5.json", 3},
      {"block", 64 * 1024},
      {"block and one", 64 * 1024 + 1},
      {"\xd0\xba\xd0\xbb\xd0\xb8\xd0\xb5\xd0\xbd\xd1\x82.info", 200 * 1024 + 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CR LF, 0x1A and NUL bytes: a text-mode read would change or end at them.
    std::string content;
    for (std::size_t i = 0; i < c.size; ++i) content += "\r\n\x1a\0xyz"[i % 7];
    const std::string path = dir.dir() + c.name;
    ASSERT_EQ(Files::replaceFileContent(path, content), FileIoResult::Ok);
    std::string back = "stale";
    ASSERT_EQ(Files::readWholeFile(path, back), FileIoResult::Ok);
    EXPECT_EQ(back.size(), content.size());
    EXPECT_TRUE(back == content);
  }
  EXPECT_EQ(namesIn(dir.path()).size(), std::size(cases));
}

// A target that another program holds open cannot be replaced on Windows
// until it lets go; the replacement waits for that (here: the first pause
// closes the holder). POSIX replaces at once.
TEST(AtomicFile, ReplacementWaitsWhileTheTargetIsHeldOpen) {
  TempDir dir;
  const std::string path = dir.dir() + "state.info";
  ASSERT_EQ(Files::replaceFileContent(path, "old"), FileIoResult::Ok);
  auto holder = std::make_unique<std::ifstream>(dir.path() / "state.info", std::ios::binary);
  ASSERT_TRUE(holder->is_open());
  int pauses = 0;
  Files::ReplaceRetry retry;
  retry.attempts = 3;
  retry.pause = [&] {
    ++pauses;
    holder.reset();
  };
  EXPECT_EQ(Files::replaceFileContent(path, "new", nullptr, retry), FileIoResult::Ok);
  EXPECT_LE(pauses, 1);
  holder.reset();
  EXPECT_EQ(readFile(path), "new");
}

// Readers racing with writers only ever see one writer's complete content.
TEST(AtomicFile, ConcurrentWritersAndReadersSeeWholeContents) {
  TempDir dir;
  const std::string path = dir.dir() + "game_res_version.json";
  const std::string a(64 * 1024, 'a');
  const std::string b(32 * 1024, 'b');
  ASSERT_EQ(Files::replaceFileContent(path, a), FileIoResult::Ok);
  std::vector<std::thread> writers;
  for (const std::string* content : {&a, &b}) {
    writers.emplace_back([&path, content] {
      for (int i = 0; i < 50; ++i) EXPECT_EQ(Files::replaceFileContent(path, *content), FileIoResult::Ok);
    });
  }
  for (int i = 0; i < 200; ++i) {
    std::string seen;
    ASSERT_EQ(Files::readWholeFile(path, seen), FileIoResult::Ok);
    EXPECT_TRUE(seen == a || seen == b) << seen.size();
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(namesIn(dir.path()).size(), 1u);
}
