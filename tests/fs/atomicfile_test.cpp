#include "fs/atomicfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

using MiscUtil::FileIoResult;
using morvik_test::readFile;
using morvik_test::TempDir;

namespace {

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace

TEST(AtomicFile, ReplaceCreatesAndOverwritesWithoutLeftovers) {
  TempDir dir;
  const std::string path = dir.dir() + "state.info";
  ASSERT_EQ(MiscUtil::replaceFileContent(path, std::string("first\0bytes", 11)), FileIoResult::Ok);
  EXPECT_EQ(readFile(path), std::string("first\0bytes", 11));
  ASSERT_EQ(MiscUtil::replaceFileContent(path, "2"), FileIoResult::Ok);
  EXPECT_EQ(readFile(path), "2");
  ASSERT_EQ(MiscUtil::replaceFileContent(path, ""), FileIoResult::Ok);
  EXPECT_EQ(readFile(path), "");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"state.info"});
}

TEST(AtomicFile, FailuresLeaveTheOldFileAndReportTheCause) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(MiscUtil::replaceFileContent(dir.dir() + "missing/state.info", "x", &error), FileIoResult::OpenFailed);
  EXPECT_FALSE(error.empty());

  // A directory in the way: the rename fails and nothing is left behind.
  std::filesystem::create_directories(dir.path() / "taken" / "child");
  error.clear();
  EXPECT_EQ(MiscUtil::replaceFileContent(dir.dir() + "taken", "x", &error), FileIoResult::WriteFailed);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken"});
}

TEST(AtomicFile, ReadWholeFile) {
  TempDir dir;
  std::string content = "stale";
  std::string error;
  EXPECT_EQ(MiscUtil::readWholeFile(dir.dir() + "absent", content, &error), FileIoResult::OpenFailed);
  EXPECT_EQ(content, "");
  EXPECT_EQ(error, "No such file or directory");
  morvik_test::writeFile(dir.path() / "f", std::string("a\0b\n", 4));
  EXPECT_EQ(MiscUtil::readWholeFile(dir.dir() + "f", content), FileIoResult::Ok);
  EXPECT_EQ(content, std::string("a\0b\n", 4));
  EXPECT_EQ(MiscUtil::readWholeFile(dir.dir(), content), FileIoResult::ReadFailed);
}

// Readers racing with writers only ever see one writer's complete content.
TEST(AtomicFile, ConcurrentWritersAndReadersSeeWholeContents) {
  TempDir dir;
  const std::string path = dir.dir() + "game_res_version.json";
  const std::string a(64 * 1024, 'a');
  const std::string b(32 * 1024, 'b');
  ASSERT_EQ(MiscUtil::replaceFileContent(path, a), FileIoResult::Ok);
  std::vector<std::thread> writers;
  for (const std::string* content : {&a, &b}) {
    writers.emplace_back([&path, content] {
      for (int i = 0; i < 50; ++i) EXPECT_EQ(MiscUtil::replaceFileContent(path, *content), FileIoResult::Ok);
    });
  }
  for (int i = 0; i < 200; ++i) {
    std::string seen;
    ASSERT_EQ(MiscUtil::readWholeFile(path, seen), FileIoResult::Ok);
    EXPECT_TRUE(seen == a || seen == b) << seen.size();
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(namesIn(dir.path()).size(), 1u);
}
