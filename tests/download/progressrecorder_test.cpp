/*
 * Checks the download progress record from two sides: its exact bytes on disk, and the arithmetic
 * on the byte ranges still missing. The helpers build a record without using ProgressRecorder, so
 * saved files can be compared byte for byte and damaged ones made from a good one. The table test
 * near the end replays take, done and release steps on a fresh recorder and compares the ranges
 * left. Both ends of a range are inclusive.
 */
#include "download/progressrecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;

// Lowest byte first whatever the host's byte order: 1000 (0x3E8) becomes E8 03 and six zero bytes.
std::string U64_(std::uint64_t value) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string Str_(const std::string& text) {
  return U64_(text.size()) + text;
}

DownloadTask Task_(std::int64_t size) {
  DownloadTask task;
  task.url = "http://cdn.example/client.zip";
  task.saveDir = "/games/download/";
  task.saveFileName = "client.zip";
  task.fileSize = size;
  return task;
}

// The record for task with the given segments, laid out by hand.
std::string Record_(const DownloadTask& task, const std::vector<std::pair<std::int64_t, std::int64_t>>& segments) {
  // The version is one raw byte without a length prefix. The magic before it takes 8 + 6 bytes, so
  // the version stands at offset 14, which the damaged-record test relies on.
  std::string out = Str_("QZ2021") + std::string(1, '\x01') + Str_(task.url) + Str_(task.saveDir) +
                    Str_(task.saveFileName) + U64_(static_cast<std::uint64_t>(task.fileSize)) + U64_(segments.size());
  for (const auto& [start, end] : segments)
    out += U64_(static_cast<std::uint64_t>(start)) + U64_(static_cast<std::uint64_t>(end));
  return out;
}

// Leaves out the taken flag, so equal results say nothing about which segments are handed out.
std::vector<std::pair<std::int64_t, std::int64_t>> Ranges_(const ProgressRecorder& recorder) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (const Segment& segment : recorder.segments()) ranges.emplace_back(segment.start, segment.end);
  return ranges;
}

class ProgressRecorderFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from dir, so dir must stay declared above it: members are initialised in declaration
  // order.
  std::string path = (dir.path() / "client.zip.rec").string();
};

TEST_F(ProgressRecorderFileTest, InitWritesTheRecordByteForByte) {
  ProgressRecorder recorder;
  const DownloadTask task = Task_(1000000);
  ASSERT_TRUE(recorder.initRecord(path, task));
  const std::string expected = Record_(task, {{0, 999999}});
  EXPECT_EQ(readFile(path), expected);
  // 55 is the fixed part: four 8-byte string lengths (32), the magic text (6), the version (1),
  // the file size (8) and the segment count (8). The 16 is the single segment's start and end.
  EXPECT_EQ(expected.size(), 55u + 16u + task.url.size() + task.saveDir.size() + task.saveFileName.size());
  EXPECT_EQ(recorder.remainingBytes(), 1000000);
  EXPECT_EQ(recorder.downloadedBytes(), 0);
  // No temporary file is left beside the record.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(ProgressRecorderFileTest, SaveAndLoadRoundTripWith64BitOffsets) {
  ProgressRecorder recorder;
  const DownloadTask task = Task_(5LL << 30);
  ASSERT_TRUE(recorder.initRecord(path, task));
  // Leaves 3 GiB to 5 GiB - 1 missing: the start is past the signed 32-bit range, the end past the
  // unsigned one.
  recorder.markDone(0, (3LL << 30) - 1);
  std::int64_t start = 0, end = 0, split = 0;
  // Taken before saving to show that handing out is not stored: the recorder loaded below has the
  // segment free again.
  ASSERT_TRUE(recorder.takeSegment(start, end, split));
  ASSERT_TRUE(recorder.saveRecord());
  EXPECT_EQ(readFile(path), Record_(task, {{3LL << 30, (5LL << 30) - 1}}));

  ProgressRecorder loaded;
  ASSERT_TRUE(loaded.readRecord(path));
  EXPECT_TRUE(loaded.sameTask(task));
  EXPECT_EQ(Ranges_(loaded), Ranges_(recorder));
  EXPECT_FALSE(loaded.segments().front().taken);
  EXPECT_EQ(loaded.downloadedBytes(), 3LL << 30);
}

TEST_F(ProgressRecorderFileTest, SaveBeforeTheSizeIsKnownWritesNothing) {
  ProgressRecorder recorder;
  // With no task yet there is nothing to save, and that counts as success.
  EXPECT_TRUE(recorder.saveRecord());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProgressRecorderFileTest, SaveReplacesAndRemoveDeletes) {
  // Longer than the new record, so leftover bytes of the old file would break the exact
  // comparison.
  writeFile(path, std::string(5000, 'x'));
  ProgressRecorder recorder;
  ASSERT_TRUE(recorder.initRecord(path, Task_(100)));
  EXPECT_EQ(readFile(path), Record_(Task_(100), {{0, 99}}));
  recorder.removeRecord();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(recorder.sizeKnown());
}

TEST_F(ProgressRecorderFileTest, SaveFailsWhenTheDirectoryIsMissing) {
  ProgressRecorder recorder;
  EXPECT_FALSE(recorder.initRecord((dir.path() / "missing" / "x.rec").string(), Task_(100)));
}

TEST_F(ProgressRecorderFileTest, DamagedRecordsAreRejected) {
  const DownloadTask task = Task_(1000);
  const std::string good = Record_(task, {{0, 99}, {500, 999}});
  std::string badVersion = good;
  badVersion[14] = '\x02';
  std::string badMagic = good;
  badMagic[8] = 'X';
  // One byte over the longest string accepted, 4095 bytes, with the rest of the record valid.
  // Neither this record nor the next has segments, which a load accepts.
  const std::string hugeString =
      Str_("QZ2021") + "\x01" + Str_(std::string(4096, 'u')) + Str_("d") + Str_("n") + U64_(1000) + U64_(0);
  const std::string longestString =
      Str_("QZ2021") + "\x01" + Str_(std::string(4095, 'u')) + Str_("d") + Str_("n") + U64_(1000) + U64_(0);
  // The segment rows follow from inclusive ends: the last byte of a 1000-byte file is 999, so an
  // end of 1000 is rejected, and {0, 99} and {99, 200} share byte 99.
  const struct {
    const char* name;
    std::string content;
    bool loads;
  } cases[] = {
      {"intact", good, true},
      {"longest url", longestString, true},
      {"empty file", "", false},
      {"wrong magic", badMagic, false},
      {"wrong version", badVersion, false},
      {"cut in a segment", good.substr(0, good.size() - 3), false},
      {"count above the segments present",
       Record_(task, {{0, 99}}).substr(0, good.size() - 32) + U64_(2) + U64_(0) + U64_(99), false},
      {"string of 4096 bytes", hugeString, false},
      {"size zero", Record_(Task_(0), {}), false},
      {"segment beyond the file", Record_(task, {{0, 1000}}), false},
      {"overlapping segments", Record_(task, {{0, 99}, {99, 200}}), false},
      {"reversed segment", Record_(task, {{50, 10}}), false},
  };
  for (const auto& c : cases) {
    writeFile(path, c.content);
    ProgressRecorder recorder;
    EXPECT_EQ(recorder.readRecord(path), c.loads) << c.name;
  }
  ProgressRecorder recorder;
  EXPECT_FALSE(recorder.readRecord((dir.path() / "absent.rec").string()));
}

TEST(ProgressRecorderTest, SameTaskComparesUrlDirNameAndSize) {
  TempDir dir;
  ProgressRecorder recorder;
  ASSERT_TRUE(recorder.initRecord((dir.path() / "r.rec").string(), Task_(1000)));
  EXPECT_TRUE(recorder.sameTask(Task_(1000)));
  DownloadTask other = Task_(1000);
  other.url += "?v=2";
  EXPECT_FALSE(recorder.sameTask(other));
  // Reset before each change so that only one field differs. The comparison is exact: a missing
  // trailing slash or another letter case makes a different task.
  other = Task_(1000);
  other.saveDir = "/games/download";
  EXPECT_FALSE(recorder.sameTask(other));
  other = Task_(1000);
  other.saveFileName = "Client.zip";
  EXPECT_FALSE(recorder.sameTask(other));
  EXPECT_FALSE(recorder.sameTask(Task_(1001)));
}

// The arithmetic of handing out, splitting, marking done and releasing,
// starting from an initialised recorder of the given size.
struct Step {
  enum Kind { TAKE, DONE, RELEASE } kind;
  // An inclusive range for DONE and RELEASE, empty when b is below a; TAKE ignores both.
  std::int64_t a = 0;
  std::int64_t b = 0;
};

struct ArithmeticCase {
  const char* name;
  std::int64_t fileSize;
  std::vector<Step> steps;
  // Last takeSegment's result, or none taken.
  bool taken;
  // split is the first byte cut off a segment already taken, equal to start, or 0 when a free
  // segment was handed out whole. The three are compared only if taken is true.
  std::int64_t start, end, split;
  std::vector<std::pair<std::int64_t, std::int64_t>> segments;
};

TEST(ProgressRecorderTest, SegmentArithmetic) {
  using K = Step::Kind;
  // A free segment goes out first; with none free, the widest taken one is cut at (start + end) /
  // 2 if its ends are at least 16384 apart. For 0..39999 that is 19999; once 0..9999 is done,
  // 10000..19998 is too narrow and 19999..39999 splits at 29999. A done range shortens a segment
  // only from its start or end, so 10..20 inside 0..999 changes nothing.
  const ArithmeticCase cases[] = {
      {"first take is the whole file", 100000, {{K::TAKE}}, true, 0, 99999, 0, {{0, 99999}}},
      {"split of a taken segment",
       100000,
       {{K::TAKE}, {K::TAKE}},
       true,
       49999,
       99999,
       49999,
       {{0, 49998}, {49999, 99999}}},
      {"16383 apart is not split", 16384, {{K::TAKE}, {K::TAKE}}, false, 0, 0, 0, {{0, 16383}}},
      {"16384 apart splits at 8192",
       16385,
       {{K::TAKE}, {K::TAKE}},
       true,
       8192,
       16384,
       8192,
       {{0, 8191}, {8192, 16384}}},
      {"20000 bytes split at 9999",
       20000,
       {{K::TAKE}, {K::TAKE}, {K::TAKE}},
       false,
       0,
       0,
       0,
       {{0, 9998}, {9999, 19999}}},
      {"largest split, earliest among equals",
       40000,
       {{K::TAKE}, {K::TAKE}, {K::DONE, 0, 9999}, {K::TAKE}},
       true,
       29999,
       39999,
       29999,
       {{10000, 19998}, {19999, 29998}, {29999, 39999}}},
      {"done prefix", 1000, {{K::DONE, 0, 99}}, false, 0, 0, 0, {{100, 999}}},
      {"done whole", 1000, {{K::DONE, 0, 999}}, false, 0, 0, 0, {}},
      {"done single first byte", 1000, {{K::DONE, 0, 0}}, false, 0, 0, 0, {{1, 999}}},
      {"done single last byte", 1000, {{K::DONE, 0, 998}, {K::DONE, 999, 999}}, false, 0, 0, 0, {}},
      {"one-byte file", 1, {{K::TAKE}, {K::DONE, 0, 0}}, true, 0, 0, 0, {}},
      {"empty range marks nothing", 1000, {{K::DONE, 5, 4}}, false, 0, 0, 0, {{0, 999}}},
      {"range inside a segment is left", 1000, {{K::DONE, 5, 5}, {K::DONE, 10, 20}}, false, 0, 0, 0, {{0, 999}}},
      {"done past the end trims the next",
       40000,
       {{K::TAKE}, {K::TAKE}, {K::DONE, 0, 25000}},
       true,
       19999,
       39999,
       19999,
       {{25001, 39999}}},
      {"suffix done", 1000, {{K::DONE, 900, 999}}, false, 0, 0, 0, {{0, 899}}},
      {"release gives a range back",
       100000,
       {{K::TAKE}, {K::TAKE}, {K::DONE, 0, 99}, {K::RELEASE, 100, 49999}, {K::TAKE}},
       true,
       100,
       49998,
       0,
       {{100, 49998}, {49999, 99999}}},
      {"release from inside a segment",
       100000,
       {{K::TAKE}, {K::RELEASE, 500, 600}, {K::TAKE}},
       true,
       0,
       99999,
       0,
       {{0, 99999}}},
      {"nothing left", 1000, {{K::DONE, 0, 999}, {K::TAKE}}, false, 0, 0, 0, {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    ProgressRecorder recorder;
    ASSERT_TRUE(recorder.initRecord((dir.path() / "a.rec").string(), Task_(c.fileSize)));
    bool taken = false;
    std::int64_t start = 0, end = 0, split = 0;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case K::TAKE:
          // Cleared so that an earlier TAKE cannot leak into the comparison: in the row that gives
          // a range back, the second TAKE splits at 49999 and the third must report 0.
          start = end = split = 0;
          taken = recorder.takeSegment(start, end, split);
          break;
        case K::DONE: recorder.markDone(step.a, step.b); break;
        // Releasing part of a segment frees it whole: after 500..600 the next TAKE gets 0..99999
        // without a split.
        case K::RELEASE: recorder.releaseRange(step.a, step.b); break;
      }
    }
    EXPECT_EQ(taken, c.taken) << c.name;
    if (c.taken) {
      EXPECT_EQ(start, c.start) << c.name;
      EXPECT_EQ(end, c.end) << c.name;
      EXPECT_EQ(split, c.split) << c.name;
    }
    EXPECT_EQ(Ranges_(recorder), c.segments) << c.name;
    EXPECT_EQ(recorder.isComplete(), c.segments.empty()) << c.name;
  }
}

}  // namespace
