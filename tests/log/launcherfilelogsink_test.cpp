/*
 * Exercises the launcher's log at two levels: a file sink writing to paths in a temporary
 * directory, and the LOG_ macros captured through LogCapture. The sink tests destroy the sink
 * before they read its file, so they judge what a finished run leaves on disk. The macro test
 * joins its writer threads, takes the captured text as one string and searches it for whole lines.
 */
#include "log/launcherfilelogsink.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "log/log.h"
#include "support/testsupport.h"

using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::TempDir;

TEST(LauncherFileLogSink, HeaderIsMonthFirstThenLinesAreYearFirst) {
  TempDir dir;
  auto path = dir.path() / "launcher.log";
  {
    Log::LauncherFileLogSink sink(path.string());
    sink.writeLogMessage(Log::Level::Info, "starting game");
    sink.writeLogMessage(Log::Level::Warning, "ends in newline\n");
  }
  const std::string text = readFile(path);
  const std::string rule(100, '-');
  // regex_match has to cover the whole file, so a stray byte anywhere fails. The second message
  // brings its own newline and is still followed by another, because the sink adds one to each
  // message.
  std::regex expected(rule + "\nLOG DATE: \\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d \n" + rule +
                      "\n"
                      "\\(launcher\\) \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[INFO\\]: starting game\n"
                      "\\(launcher\\) \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[WARNING\\]: ends in newline\n\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(LauncherFileLogSink, SecondSinkOnSamePathTruncates) {
  TempDir dir;
  auto path = dir.path() / "launcher.log";
  { Log::LauncherFileLogSink(path.string()).writeLogMessage(Log::Level::Info, "first run"); }
  { Log::LauncherFileLogSink(path.string()).writeLogMessage(Log::Level::Info, "second run"); }
  const std::string text = readFile(path);
  EXPECT_EQ(text.find("first run"), std::string::npos);
  EXPECT_NE(text.find("second run"), std::string::npos);
}

TEST(LauncherFileLogSink, UnopenablePathsAreSilent) {
  TempDir dir;
  const std::string tooLong = dir.dir() + std::string(5000, 'x') + ".log";
  for (const std::string& path : {std::string(), dir.dir() + "missing/dir/launcher.log", tooLong}) {
    Log::LauncherFileLogSink sink(path);
    EXPECT_FALSE(sink.is_open()) << path;
    // Nothing is asserted here: the write only has to return normally although no file is open.
    sink.writeLogMessage(Log::Level::Error, "lost");
  }
}

TEST(LauncherFileLogSink, TimestampedName) {
  std::string name = Log::timestampedLogFileName("launcher");
  EXPECT_TRUE(std::regex_match(name, std::regex("launcher-\\d{8}-\\d{6}\\.log"))) << name;
}

TEST(Log, PrintfFormattingLevelsAndOrderAcrossThreads) {
  LogCapture log;
  LOG_DEBUG("hidden %d", 1);
  LOG_INFO("value %d and %s", 42, "text");
  // A 3000-character argument shows that long messages are not cut during formatting.
  LOG_ERROR("%s", std::string(3000, 'y').c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) LOG_WARNING("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = log.text();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("[INFO]: value 42 and text\n"), std::string::npos);
  EXPECT_NE(text.find("[ERROR]: " + std::string(3000, 'y') + "\n"), std::string::npos);
  for (int t = 0; t < 4; ++t) {
    size_t previous = 0;
    for (int i = 0; i < 500; ++i) {
      size_t at = text.find("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
      ASSERT_NE(at, std::string::npos) << t << " " << i;
      // Threads may interleave freely; only the order within one thread is checked.
      EXPECT_GT(at, previous);
      previous = at;
    }
  }
}
