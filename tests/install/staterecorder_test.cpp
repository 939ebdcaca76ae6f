/*
 * Checks how two version numbers and two update flags survive from one run to the next in a small
 * binary file. A test builds a recorder on a path in a fresh temporary directory, which loads the
 * file at once, then calls setters that save, and looks at the raw bytes, the captured log or a
 * second recorder built on the same path. Because loading and saving both log, a log capture has
 * to exist before the recorder whose messages it is to see. The later tests cover failed writes,
 * racing threads and an obstacle standing where the file belongs.
 */
#include "install/staterecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

using morvik_test::countOf;
using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

// Takes ints so that zero bytes and values above 0x7f can be listed next to character literals; a
// plain string literal would end at its first zero byte when turned into a string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

class StateRecorderFile : public ::testing::Test {
 protected:
  // The file name is appended without a separator, so dir() has to end in one. Nothing is created
  // here: the file exists once a test or a setter writes it.
  std::string path() const { return dir_.dir() + "state.info"; }
  TempDir dir_;
};

}  // namespace

TEST_F(StateRecorderFile, MissingFileGivesInitialValuesAndLogsTheCause) {
  LogCapture log;
  StateRecorder recorder(path());
  EXPECT_EQ(recorder.getOldClientVersion(), 0);
  EXPECT_EQ(recorder.getNewClientVersion(), 0);
  EXPECT_TRUE(recorder.isClientNeedUpdate());
  EXPECT_TRUE(recorder.isGameResNeedUpdate());
  const std::string text = log.text();
  const size_t error = text.find("[ERROR]: StateRecorder: loadState error: No such file or directory\n");
  const size_t info = text.find("[INFO]: StateRecorder: loadState 0, 0\n");
  EXPECT_NE(error, std::string::npos) << text;
  EXPECT_NE(info, std::string::npos) << text;
  // The cause has to come before the summary line, so the two positions in the text are compared
  // as well as their presence.
  EXPECT_LT(error, info);
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(StateRecorderFile, WritesTheExactLayoutAndReadsItBack) {
  {
    StateRecorder recorder(path());
    recorder.setOldClientVersion(0x01020304);
    recorder.setNewClientVersion(-2);
    recorder.setClientNeedUpdate(false);
    recorder.setGameResNeedUpdate(false);
  }
  // Sixteen bytes: two of magic, a four-byte format version, the old and the new client version,
  // then one byte per flag. Numbers are little-endian, so 0x01020304 is stored as 4, 3, 2, 1 and
  // -2 as fe ff ff ff.
  EXPECT_EQ(readFile(path()), bytes({'Q', 'Z', 1, 0, 0, 0, 4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff, 0, 0}));
  StateRecorder next(path());
  EXPECT_EQ(next.getOldClientVersion(), 0x01020304);
  EXPECT_EQ(next.getNewClientVersion(), -2);
  EXPECT_FALSE(next.isClientNeedUpdate());
  EXPECT_FALSE(next.isGameResNeedUpdate());
  next.setGameResNeedUpdate(true);
  // The flags start at 2 + 3 * 4 = 14. The file is read while the recorder is still alive, which
  // shows that the setter itself saves and nothing waits for the destructor.
  EXPECT_EQ(readFile(path()).substr(14), bytes({0, 1}));
}

TEST_F(StateRecorderFile, DamagedFilesLeaveEveryInitialValue) {
  struct Case {
    const char* name;
    std::string content;
  };
  // Every stored value differs from its initial one (7 and 8 against 0, false against true), so a
  // load that keeps part of a damaged file shows up in the checks below.
  const std::string good = bytes({'Q', 'Z', 1, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 0, 0});
  const Case cases[] = {
      {"magic", bytes({'Q', 'X', 1, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 0, 0})},
      {"lower-case magic", bytes({'q', 'z', 1, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 0, 0})},
      {"version 2", bytes({'Q', 'Z', 2, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 0, 0})},
      {"version 256", bytes({'Q', 'Z', 0, 1, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 0, 0})},
      {"empty", ""},
      {"magic only", "QZ"},
      {"one byte short", good.substr(0, 15)},
      {"flags missing", good.substr(0, 14)},
  };
  for (const Case& c : cases) {
    writeFile(path(), c.content);
    // A capture per case, so that the lines of one case cannot satisfy the checks of the next.
    LogCapture log;
    StateRecorder recorder(path());
    EXPECT_EQ(recorder.getOldClientVersion(), 0) << c.name;
    EXPECT_EQ(recorder.getNewClientVersion(), 0) << c.name;
    EXPECT_TRUE(recorder.isClientNeedUpdate()) << c.name;
    EXPECT_TRUE(recorder.isGameResNeedUpdate()) << c.name;
    const std::string text = log.text();
    // Damaged content is not logged as an error, unlike a missing file; the summary with 0, 0 is
    // the trace it leaves.
    EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find("[INFO]: StateRecorder: loadState 0, 0\n"), std::string::npos) << c.name;
  }
}

TEST_F(StateRecorderFile, AnyNonZeroFlagByteIsTrueAndTrailingBytesAreIgnored) {
  // 0x80 has just the top bit set, so a test for the value 1 or for the lowest bit would read it
  // as false. The file is 18 bytes long, two more than the layout needs.
  writeFile(path(), bytes({'Q', 'Z', 1, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 0x80, 0, 'x', 'y'}));
  LogCapture log;
  StateRecorder recorder(path());
  EXPECT_EQ(recorder.getOldClientVersion(), 7);
  EXPECT_EQ(recorder.getNewClientVersion(), 8);
  EXPECT_TRUE(recorder.isClientNeedUpdate());
  EXPECT_FALSE(recorder.isGameResNeedUpdate());
  EXPECT_NE(log.text().find("[INFO]: StateRecorder: loadState 7, 8\n"), std::string::npos);
}

TEST_F(StateRecorderFile, VersionSettersWriteOnlyChangesFlagSettersAlways) {
  LogCapture log;
  StateRecorder recorder(path());
  // Both versions already hold 0, so these calls save nothing and the file must still be missing
  // afterwards.
  recorder.setOldClientVersion(0);
  recorder.setNewClientVersion(0);
  EXPECT_FALSE(std::filesystem::exists(path()));
  // The repeated flag call saves again although nothing changed, while the repeated 5 below does
  // not: two saves plus one make three.
  recorder.setClientNeedUpdate(false);
  recorder.setClientNeedUpdate(false);
  recorder.setOldClientVersion(5);
  recorder.setOldClientVersion(5);
  const std::string text = log.text();
  // The prefix would also match a "saveState error" line, so a total of three, split into two and
  // one below, leaves no room for a failed save.
  EXPECT_EQ(countOf(text, "StateRecorder: saveState"), 3u) << text;
  EXPECT_EQ(countOf(text, "[INFO]: StateRecorder: saveState 0, 0\n"), 2u) << text;
  EXPECT_EQ(countOf(text, "[INFO]: StateRecorder: saveState 5, 0\n"), 1u) << text;
}

TEST_F(StateRecorderFile, WriteFailureKeepsTheValuesAndTheNextSetterTriesAgain) {
  // The parent directory does not exist yet, and the recorder is expected to report that and not
  // to create it.
  const std::string inMissingDir = dir_.dir() + "launcher/state.info";
  LogCapture log;
  StateRecorder recorder(inMissingDir);
  recorder.setGameResNeedUpdate(false);
  EXPECT_FALSE(recorder.isGameResNeedUpdate());
  EXPECT_NE(log.text().find("[ERROR]: StateRecorder: saveState error: No such file or directory\n"), std::string::npos)
      << log.text();
  std::filesystem::create_directory(dir_.path() / "launcher");
  // Saves the whole state, so the other flag, whose own save failed above, reaches the file too:
  // both flag bytes are 0.
  recorder.setClientNeedUpdate(false);
  EXPECT_EQ(readFile(inMissingDir).substr(14), bytes({0, 0}));
}

// Setters race from several threads, as the worker, downloader and window
// threads do; the file always holds one complete state of those values.
TEST_F(StateRecorderFile, ConcurrentSettersLeaveOneCompleteState) {
  // One thread per field, so the last value of each field is known however the threads interleave:
  // 100, -100, and for i = 99 false for the client flag and true for the game resource flag.
  StateRecorder recorder(path());
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 1; i <= 100; ++i) recorder.setOldClientVersion(i);
  });
  threads.emplace_back([&] {
    for (int i = 1; i <= 100; ++i) recorder.setNewClientVersion(-i);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) recorder.setClientNeedUpdate(i % 2 == 0);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      const std::string content = readFile(path());
      // A read during a save must find the full size, not a part of it. Empty is accepted because
      // the first read can come before any setter has saved.
      EXPECT_TRUE(content.empty() || content.size() == StateRecorder::FILE_SIZE) << content.size();
      recorder.setGameResNeedUpdate(i % 2 == 1);
    }
  });
  for (auto& thread : threads) thread.join();
  StateRecorder reloaded(path());
  EXPECT_EQ(reloaded.getOldClientVersion(), 100);
  EXPECT_EQ(reloaded.getNewClientVersion(), -100);
  EXPECT_FALSE(reloaded.isClientNeedUpdate());
  EXPECT_TRUE(reloaded.isGameResNeedUpdate());
  // The state file must be the one entry left; a temporary file forgotten by a save would raise
  // the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1);
}

TEST(StateRecorderPath, StateInfoInTheProjectsLauncherDirectory) {
  TempDir project;
  // Made by the test, since the recorder does not create the directory of its file.
  std::filesystem::create_directory(project.path() / "launcher");
  StateRecorder recorder(StateRecorder::filePathIn(project.dir()));
  EXPECT_EQ(recorder.filePath(), project.dir() + morvik_test::nativeSeparators("launcher/state.info"));
  recorder.setClientNeedUpdate(false);
  EXPECT_EQ(readFile(project.path() / "launcher" / "state.info").size(), StateRecorder::FILE_SIZE);
}

namespace {

// A state file that cannot be replaced (here a directory in its place) would
// leave every run with nothing saved, so each would fetch the same packages
// again: the first write moves it into the garbage directory and writes.
TEST_F(StateRecorderFile, WhatStandsInTheFilesPlaceIsMovedAsideAndTheStateWritten) {
  LogCapture log;
  const std::string garbage = dir_.dir() + "garbage/";
  // The obstacle has content, so it can neither be overwritten nor removed as an empty directory.
  // The garbage directory is not made here; the recorder has to create it when needed.
  std::filesystem::create_directories(std::filesystem::path(path()) / "inside");
  {
    StateRecorder recorder(path(), garbage);
    EXPECT_TRUE(recorder.isClientNeedUpdate()) << "read like a damaged file";
    recorder.setClientNeedUpdate(false);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(path()));
  EXPECT_EQ(readFile(path()).size(), StateRecorder::FILE_SIZE);
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(garbage)) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(aside[0] / "inside")) << "moved whole, not deleted";
  EXPECT_EQ(countOf(log.text(), "could not be replaced, moved aside to"), 1u);

  StateRecorder next(path(), garbage);
  // False differs from the initial value true, so it can only come from the saved file.
  EXPECT_FALSE(next.isClientNeedUpdate()) << "the next run finds the state";
}

TEST_F(StateRecorderFile, WithoutAGarbageDirectoryAnObstacleStaysAndTheValuesLiveInMemory) {
  LogCapture log;
  std::filesystem::create_directories(path());
  StateRecorder recorder(path());
  recorder.setClientNeedUpdate(false);
  // The setter changes the value in memory even though the save fails on the directory.
  EXPECT_FALSE(recorder.isClientNeedUpdate());
  EXPECT_TRUE(std::filesystem::is_directory(path()));
  EXPECT_NE(log.text().find("StateRecorder: saveState error"), std::string::npos);
}

}  // namespace
