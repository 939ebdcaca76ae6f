/*
 * Drives SegmentScheduler by hand: the tests play the connections and the server, and compare the
 * ranges and states that come back. The usual path is assign for the first request, sizeKnown once
 * the recorder holds a task or record, progress and requestEnded for what a slot wrote, tick to
 * let time pass, and assign again. Scheduler and ProgressRecorder work on the same missing ranges,
 * so a test fills the recorder before it calls sizeKnown. Range ends are inclusive, while progress
 * and requestEnded take the file position after the last byte written, not a byte count.
 */
#include "download/segmentscheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace {

using Outcome = SegmentScheduler::Outcome;
using SlotState = SegmentScheduler::SlotState;
// Expected as the end of a request handed out before the size is known. Once sizeKnown has run,
// the expected ends are real last bytes, such as 99999 for 100000 bytes.
constexpr std::int64_t Open = Assignment::OpenEnd;

// Limits under which every range of at least 16 KiB may be split, as the
// cases below assume (the product splits only rests worth a request; see
// SplitsOnlyRestsWorthARequest).
SchedulerLimits SmallSplits_() {
  SchedulerLimits limits;
  limits.minSplitBytes = ProgressRecorder::MinSplitLength;
  return limits;
}

// A scheduler whose first request (on slot 0) has just learned the size.
struct Started {
  // The scheduler is constructed from recorder, so recorder has to stay declared before it:
  // members are initialised in declaration order, whatever the initialiser list says.
  Started(std::int64_t size, int slots, bool rangesHonoured = true, SchedulerLimits limits = SmallSplits_())
      : scheduler(recorder, slots, limits) {
    // The first assign has to come before resetTo and sizeKnown, so that slot 0 gets the open
    // range of a download whose size nobody knows yet. sizeKnown then returns the last byte this
    // running request is to fetch.
    first = scheduler.assign();
    DownloadTask task;
    task.url = "http://127.0.0.1/f.zip";
    task.fileSize = size;
    recorder.resetTo(task);
    firstEnd = scheduler.sizeKnown(0, rangesHonoured);
  }
  ProgressRecorder recorder;
  SegmentScheduler scheduler;
  std::vector<Assignment> first;
  std::int64_t firstEnd = 0;
};

TEST(SegmentSchedulerTest, OneRequestAsksForEverythingUntilTheSizeIsKnown) {
  ProgressRecorder recorder;
  SegmentScheduler scheduler(recorder, 4, SmallSplits_());
  // An assignment reads slot, first byte, last byte. Two more values follow only when the range
  // was split off a running request.
  EXPECT_EQ(scheduler.assign(), (std::vector<Assignment>{{0, 0, Open}}));
  // Nothing more while it runs.
  EXPECT_TRUE(scheduler.assign().empty());
  // Idle, not Retired: the slot may still get a split after the size arrives, so it must not be
  // given up yet.
  EXPECT_EQ(scheduler.slot(1).state, SlotState::Idle);
}

TEST(SegmentSchedulerTest, IdleConnectionsAllStartAtOnceOnSplits) {
  struct Case {
    const char* name;
    std::int64_t size;
    int slots;
    std::int64_t firstWritten;  // bytes of the first request on disk before the others start
    std::int64_t firstEnd;
    // For a split, the last two values name the slot that was split and its lowered end. That end
    // equals the new range's first byte, so both requests fetch this one byte.
    std::vector<Assignment> started;
    // One state per slot, indexed by slot number, so the list needs as many entries as the case
    // has slots.
    std::vector<SlotState> states;
  };
  // A split starts at (first + last) / 2, rounded down: with 600000 bytes written, (600000 +
  // 1048575) / 2 = 824287. In the 1 MiB case slot 3 ends at 524286, as byte 524287 already belongs
  // to slot 1. What counts for the threshold is last minus first: 16385 bytes give 16384 and are
  // split, 16384 bytes give 16383 and are not.
  const Case cases[] = {
      {"20000 bytes: one split, no half worth splitting again",
       20000,
       4,
       0,
       19999,
       {{1, 9999, 19999, 0, 9999}},
       {SlotState::Running, SlotState::Running, SlotState::Retired, SlotState::Retired}},
      {"1 MiB: every connection gets half of the largest range",
       1 << 20,
       4,
       0,
       (1 << 20) - 1,
       {{1, 524287, 1048575, 0, 524287}, {2, 786431, 1048575, 1, 786431}, {3, 262143, 524286, 0, 262143}},
       {SlotState::Running, SlotState::Running, SlotState::Running, SlotState::Running}},
      {"the split follows what the first request already wrote",
       1 << 20,
       2,
       600000,
       (1 << 20) - 1,
       {{1, 824287, 1048575, 0, 824287}},
       {SlotState::Running, SlotState::Running}},
      {"smallest splittable range: 16385 bytes",
       16385,
       2,
       0,
       16384,
       {{1, 8192, 16384, 0, 8192}},
       {SlotState::Running, SlotState::Running}},
      {"16384 bytes are not split", 16384, 2, 0, 16383, {}, {SlotState::Running, SlotState::Retired}},
      {"one-byte file",
       1,
       4,
       0,
       0,
       {},
       {SlotState::Running, SlotState::Retired, SlotState::Retired, SlotState::Retired}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started s(c.size, c.slots);
    EXPECT_EQ(s.first, (std::vector<Assignment>{{0, 0, Open}}));
    EXPECT_EQ(s.firstEnd, c.firstEnd);
    // Must come before assign, which takes the middle of what is still unwritten. Without it the
    // third case would split at 524287.
    s.scheduler.progress(0, c.firstWritten);
    EXPECT_EQ(s.scheduler.assign(), c.started);
    // Checked after assign, because that call also retires the slots for which no range is left to
    // split.
    for (int i = 0; i < c.slots; ++i) EXPECT_EQ(s.scheduler.slot(i).state, c.states[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(s.scheduler.outcome(), Outcome::Running);
  }
}

// Makes recorder hold a loaded record of size bytes with these ranges missing.
bool LoadRecord_(ProgressRecorder& recorder, std::int64_t size,
                 const std::vector<std::pair<std::int64_t, std::int64_t>>& missing) {
  morvik_test::TempDir dir;
  const std::string path = (dir.path() / "f.zip.rec").string();
  DownloadTask task;
  task.url = "http://127.0.0.1/f.zip";
  task.fileSize = size;
  if (!recorder.initRecord(path, task)) return false;
  // The record ends with the segment count and the segments, 64-bit little-endian.
  std::string content = recorder.recordContent();
  // A record with nothing downloaded has a single segment, so its tail is the 8-byte count plus
  // two 8-byte bounds, 24 bytes in all. Cutting it off keeps the header that recordContent wrote,
  // and only the segments are replaced.
  content.resize(content.size() - 24);
  // Appends the lowest byte first: 100000 is 0x186A0 and goes out as A0 86 01 followed by five
  // zero bytes. Shifting an unsigned value keeps this well defined.
  const auto put = [&](std::uint64_t value) {
    for (int i = 0; i < 8; ++i) content += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // The count has to match the pairs that follow. Two missing ranges give 8 + 2 * 16 = 40 bytes
  // after the header.
  put(missing.size());
  for (const auto& [start, end] : missing) {
    put(static_cast<std::uint64_t>(start));
    put(static_cast<std::uint64_t>(end));
  }
  morvik_test::writeFile(path, content);
  return recorder.readRecord(path);
}

TEST(SegmentSchedulerTest, FirstRequestOfAResumedDownload) {
  struct Case {
    const char* name;
    // The first missing range the record of an earlier run names.
    std::int64_t firstByte;
    std::int64_t lastByte;
    // The record the target preparation settled on.
    std::vector<std::pair<std::int64_t, std::int64_t>> missing;
    std::int64_t firstEnd;  // -1: the first request stops
    std::vector<Assignment> started;
  };
  const Case cases[] = {
      {"fresh", 0, Open, {{0, 99999}}, 99999, {{1, 49999, 99999, 0, 49999}}},
      {"resumed: it keeps the first missing range",
       40000,
       59999,
       {{40000, 59999}, {80000, 99999}},
       59999,
       {{1, 80000, 99999}}},
      {"the record was not usable: it stops, the whole file is handed out",
       40000,
       59999,
       {{0, 99999}},
       -1,
       {{0, 0, 99999}, {1, 49999, 99999, 0, 49999}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressRecorder recorder;
    SegmentScheduler scheduler(recorder, 2, SmallSplits_());
    // Has to precede assign, which would otherwise ask for the open range from byte 0, as the
    // fresh case does.
    if (c.firstByte > 0) scheduler.resumeFrom(c.firstByte, c.lastByte);
    EXPECT_EQ(scheduler.assign(), (std::vector<Assignment>{{0, c.firstByte, c.lastByte}}));
    // Loaded while the first request already runs, so sizeKnown has to check that request's range
    // against the ranges the record really lacks.
    ASSERT_TRUE(LoadRecord_(recorder, 100000, c.missing));
    EXPECT_EQ(scheduler.sizeKnown(0, true), c.firstEnd);
    // A request told to stop still has to be reported as ended before its slot can get new work.
    // The position is its own first byte, so nothing counts as written.
    if (c.firstEnd < 0) scheduler.requestEnded(0, c.firstByte, RequestEnd::Covered, 5);
    // Free ranges go out before running ones are split: 80000 to 99999 is handed over whole,
    // without split values. In the last case a single call gives slot 0 the whole file and then
    // splits it for slot 1 at (0 + 99999) / 2 = 49999.
    EXPECT_EQ(scheduler.assign(), c.started);
    EXPECT_EQ(scheduler.retryCount(), 0);
  }
}

TEST(SegmentSchedulerTest, WithoutRangesOneRequestCarriesTheFileAndStartsOverAfterAFailure) {
  Started s(100000, 4, false);
  EXPECT_EQ(s.firstEnd, 99999);
  EXPECT_TRUE(s.scheduler.assign().empty());
  // With no ranges a second request could not start in the middle of the file, so the spare slots
  // retire although 100000 bytes would be long enough to split.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(s.scheduler.slot(i).state, SlotState::Retired);
  // Cut after 60000 bytes: the next request starts from byte 0 again.
  s.scheduler.requestEnded(0, 60000, RequestEnd::NetworkError, 10);
  // The 60000 bytes written count as missing again, since the next reply can only begin at byte 0.
  EXPECT_EQ(s.recorder.remainingBytes(), 100000);
  // No tick is needed in between, unlike after the refused request in
  // FailedConnectionsWaitForTheNextTick, which had brought no byte.
  EXPECT_EQ(s.scheduler.assign(), (std::vector<Assignment>{{0, 0, 99999}}));
  s.scheduler.requestEnded(0, 100000, RequestEnd::Covered, 10);
  EXPECT_EQ(s.scheduler.outcome(), Outcome::Complete);
}

// One request after another on one connection of a 10 MiB download, each
// ending as the case says; the decisions after each.
struct Ending {
  // New bytes of this one request, counted from the start of its assignment. The loop below turns
  // them into a file position.
  std::int64_t bytes;
  RequestEnd how;
  std::int64_t elapsedMs;
};

struct CountCase {
  const char* name;
  bool rangesHonoured;
  // May list more endings than are used up: the loop stops as soon as the scheduler has failed.
  std::vector<Ending> endings;
  int retries;       // counted failures after the last ending
  int serverFaults;  // ditto
  Outcome outcome;
  const char* failure;  // start of the failure text
};

TEST(SegmentSchedulerTest, WhichFailuresCount) {
  const std::int64_t KiB = 1024;
  const auto times = [](int n, Ending e) { return std::vector<Ending>(static_cast<std::size_t>(n), e); };
  const auto join = [](std::vector<Ending> a, const std::vector<Ending>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  SchedulerLimits limits = SmallSplits_();
  limits.maxRetryKnownSize = 20;
  // Every failed connection may try again at the next tick here.
  limits.retry.base = std::chrono::milliseconds(0);
  // Server faults and time-outs raise both counts, the other failures only the retry count, and a
  // reply with new bytes raises neither. A time-out also needs enough of them: 40 KiB in 30 s
  // pass, 20 KiB do not. New bytes restart the server count but not the retry count, so five
  // faults, 64 KiB and five more faults leave 10 and 5. The limits differ: the sixth server fault
  // in a row fails the download, while 20 retries are still allowed and the 21st fails it.
  const CountCase cases[] = {
      {"stalled server: one byte per request, then the time-out", true, times(6, {1, RequestEnd::TimedOut, 30000}), 6,
       6, Outcome::Failed, "6 replies in a row"},
      {"slow but moving: 40 KiB per 30 s request is never counted", true,
       times(30, {40 * KiB, RequestEnd::TimedOut, 30000}), 0, 0, Outcome::Running, ""},
      {"reply shorter than announced, nothing new on retries", true,
       join({{300 * KiB, RequestEnd::ServerFault, 50}}, times(6, {0, RequestEnd::ServerFault, 5})), 6, 6,
       Outcome::Failed, "6 replies in a row"},
      {"a productive reply in between starts the server count again", true,
       join(join(times(5, {0, RequestEnd::ServerFault, 5}), {{64 * KiB, RequestEnd::NetworkError, 20}}),
            times(5, {0, RequestEnd::ServerFault, 5})),
       10, 5, Outcome::Running, ""},
      {"connection dropped mid-body again and again, with progress", true,
       times(25, {20000, RequestEnd::NetworkError, 10}), 0, 0, Outcome::Running, ""},
      {"a few new bytes per reply are progress", true, times(30, {100, RequestEnd::ServerFault, 1}), 0, 0,
       Outcome::Running, ""},
      {"a time-out cuts a request that moved too little", true, times(3, {20 * KiB, RequestEnd::TimedOut, 30000}), 3, 3,
       Outcome::Running, ""},
      {"network errors use the retry limit only", true, times(21, {0, RequestEnd::NetworkError, 5}), 21, 0,
       Outcome::Failed, "max_retry(20) exceeded"},
      {"refusals (status 400) too", true, times(20, {0, RequestEnd::Refused, 5}), 20, 0, Outcome::Running, ""},
      {"a busy server (5xx, 429) too", true, times(21, {0, RequestEnd::Busy, 5}), 21, 0, Outcome::Failed,
       "max_retry(20) exceeded"},
      {"a missing package: the second such answer ends it", true, times(5, {0, RequestEnd::Permanent, 5}), 2, 0,
       Outcome::Failed, "2 answers that a retry cannot change"},
      {"a missing package after other failures", true,
       join(times(3, {0, RequestEnd::NetworkError, 5}), times(2, {0, RequestEnd::Permanent, 5})), 5, 0, Outcome::Failed,
       "2 answers that a retry cannot change"},
      {"without ranges: the same short body again is no progress", false,
       times(6, {300 * KiB, RequestEnd::ServerFault, 50}), 5, 5, Outcome::Running, ""},
      {"without ranges: the sixth same short body ends it", false, times(7, {300 * KiB, RequestEnd::ServerFault, 50}),
       6, 6, Outcome::Failed, "6 replies in a row"},
      {"without ranges: each try getting further is progress",
       false,
       {{100 * KiB, RequestEnd::NetworkError, 10},
        {200 * KiB, RequestEnd::NetworkError, 10},
        {300 * KiB, RequestEnd::NetworkError, 10}},
       0,
       0,
       Outcome::Running,
       ""},
      {"stopping counts nothing", true, times(30, {0, RequestEnd::Stopped, 5}), 0, 0, Outcome::Running, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started s(10 << 20, 1, c.rangesHonoured, limits);
    ASSERT_EQ(s.firstEnd, (10 << 20) - 1);
    for (const Ending& e : c.endings) {
      // On the first pass slot 0 still runs the request that Started made. Calling assign then
      // would return nothing and fail the size check.
      if (s.scheduler.slot(0).state != SlotState::Running) {
        const auto work = s.scheduler.assign();
        ASSERT_EQ(work.size(), 1u);
      }
      // With ranges the start moves on by what was written; without them it is 0 again. The same
      // 300 KiB body therefore ends at the same position each time and brings nothing new, while
      // 100, 200 and 300 KiB each get further.
      const std::int64_t start = s.scheduler.slot(0).start;
      s.scheduler.requestEnded(0, start + e.bytes, e.how, e.elapsedMs);
      s.scheduler.tick();
      // Keeps the counts at the values that ended the download: five permanent answers are listed,
      // but the second one stops the loop with a retry count of 2.
      if (s.scheduler.outcome() != Outcome::Running) break;
    }
    EXPECT_EQ(s.scheduler.retryCount(), c.retries);
    EXPECT_EQ(s.scheduler.serverFaults(), c.serverFaults);
    EXPECT_EQ(s.scheduler.outcome(), c.outcome);
    // rfind with position 0 only tests whether the text starts with c.failure. An empty string
    // matches whatever the text is, so the cases that stay Running check nothing here.
    EXPECT_EQ(s.scheduler.failure().rfind(c.failure, 0), 0u) << s.scheduler.failure();
  }
}

TEST(SegmentSchedulerTest, FailedConnectionsWaitForTheNextTick) {
  Started s(1 << 20, 2);
  // Slot 1 gets 524287 to 1048575. The refusal below reports 524287, its own first byte, which
  // means that nothing was written.
  ASSERT_EQ(s.scheduler.assign().size(), 1u);
  s.scheduler.requestEnded(1, 524287, RequestEnd::Refused, 5);
  EXPECT_EQ(s.scheduler.slot(1).state, SlotState::Waiting);
  // Its range is free, but only a tick lets the connection try again.
  EXPECT_TRUE(s.scheduler.assign().empty());
  s.scheduler.tick();
  // Split values are absent, as the range is free again and is not taken from slot 0.
  EXPECT_EQ(s.scheduler.assign(), (std::vector<Assignment>{{1, 524287, 1048575}}));
}

// The size probe of a server that refuses every connection: the tries are
// spaced by the retry policy (growing, never beyond its cap) and the tenth
// failure passes the limit of nine.
TEST(SegmentSchedulerTest, AFailedSizeProbeWaitsAsTheRetryPolicySaysAndCountsAgainstTheLimitOfNine) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    ProgressRecorder recorder;
    SchedulerLimits limits = SmallSplits_();
    limits.jitterSeed = seed;
    // The run has to end on the retry limit, so the limit on time spent with failures only must
    // not end it earlier.
    limits.giveUpAfterMs = 0;
    SegmentScheduler scheduler(recorder, 4, limits);
    std::vector<Assignment> work = scheduler.assign();
    for (int failure = 1; failure <= 10; ++failure) {
      ASSERT_EQ(work, (std::vector<Assignment>{{0, 0, Open}})) << failure;
      scheduler.requestEnded(0, 0, RequestEnd::NetworkError, 5);
      if (scheduler.outcome() != Outcome::Running) break;
      // Rounds the longest allowed wait up to whole ticks. With a tick of 500 ms, a limit of 1200
      // ms gives (1200 + 499) / 500 = 3.
      const std::int64_t mostTicks = (limits.retry.backoffLimit(failure).count() + limits.tickMs - 1) / limits.tickMs;
      int waited = 0;
      // Ticks before it asks, so a wait is at least one tick, which is why the bound below is
      // never less than 1. The stop at 100 keeps a scheduler that hands out nothing from hanging
      // the test.
      do {
        scheduler.tick();
        ++waited;
        work = scheduler.assign();
      } while (work.empty() && waited < 100);
      // Only an upper bound, because the jitter, seeded differently in each run, decides how long
      // the wait really is.
      EXPECT_LE(waited, std::max<std::int64_t>(1, mostTicks)) << failure;
    }
    EXPECT_EQ(scheduler.retryCount(), 10);
    EXPECT_EQ(scheduler.outcome(), Outcome::Failed);
    EXPECT_EQ(scheduler.failure(), "max_retry(9) exceeded, set status_ to ERRONEOUS");
    EXPECT_EQ(scheduler.failureCause(), DownloadFailure::ServerUnreachable);
  }
}

// A server that refuses every connection fails the download once 25 s of
// ticks have passed with failures only, before the retry limits are reached;
// new bytes keep it going.
TEST(SegmentSchedulerTest, OnlyFailuresForTwentyFiveSecondsEndTheDownload) {
  for (const bool moving : {false, true}) {
    SCOPED_TRACE(moving);
    Started s(100 << 20, 2);
    ASSERT_EQ(s.scheduler.assign().size(), 1u);
    std::int64_t ticks = 0;
    std::int64_t written = 0;
    // The tick limit ends the moving case, which is expected to stay Running. It leaves room for
    // four times the 50 ticks after which the other case fails.
    while (s.scheduler.outcome() == Outcome::Running && ticks < 200) {
      if (s.scheduler.slot(1).state == SlotState::Running) {
        s.scheduler.requestEnded(1, s.scheduler.slot(1).start, RequestEnd::NetworkError, 5);
      }
      // 1 KiB per tick makes at most 200 KiB, far less than slot 0's half of the 100 MiB, so the
      // request cannot run out of range during the loop.
      if (moving) s.scheduler.progress(0, s.scheduler.slot(0).start + (written += 1024));
      s.scheduler.tick();
      ++ticks;
      // Gives slot 1 its range back once its wait is over, so that a later pass can fail it again.
      // While it still waits, the call changes nothing for it.
      s.scheduler.assign();
    }
    if (moving) {
      EXPECT_EQ(s.scheduler.outcome(), Outcome::Running);
    } else {
      EXPECT_EQ(s.scheduler.outcome(), Outcome::Failed);
      // 25 s of ticks after the first one that saw the failure.
      EXPECT_GE(ticks, 50);
      EXPECT_LE(ticks, 51);
      EXPECT_EQ(s.scheduler.failure(), "only failed requests and no new byte for 25 s, set status_ to ERRONEOUS");
    }
  }
}

// An idle connection gets half of a running range only when the rest is
// worth a request: 1 MiB, or two seconds of a slower connection's rate.
TEST(SegmentSchedulerTest, SplitsOnlyRestsWorthARequest) {
  const std::int64_t MiB = 1 << 20;
  struct Row {
    const char* name;
    std::int64_t size;
    std::int64_t written;  // by the first request when the idle one asks
    std::int64_t rate;     // of one connection; 0: not known yet
    bool split;
  };
  // The rest is measured as last minus first, so 3 MiB - 1 written leaves exactly 1 MiB and 3 MiB
  // written leaves one less. At 100000 bytes/s two seconds are 200000 bytes: 300000 are split,
  // 150000 are not. A fast connection does not raise the threshold above 1 MiB, and a rate of 1
  // does not lower it below 16 KiB.
  const std::vector<Row> rows = {
      {"a whole 5 MB file", 5200000, 0, 0, true},
      {"a rest of exactly 1 MiB", 4 * MiB, 3 * MiB - 1, 0, true},
      {"a rest just below 1 MiB", 4 * MiB, 3 * MiB, 0, false},
      {"a rest of 41 KB on a fast connection", 4 * MiB, 4 * MiB - 41000, 50 * MiB, false},
      {"a rest of 300 KB on a connection of 100 KB/s", 4 * MiB, 4 * MiB - 300000, 100000, true},
      {"a rest of 150 KB on a connection of 100 KB/s", 4 * MiB, 4 * MiB - 150000, 100000, false},
      {"never below 16 KiB", 4 * MiB, 4 * MiB - 16000, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Uses the default limits on purpose: with SmallSplits_ the threshold would be 16 KiB, and the
    // rest of 41000 bytes would be split.
    Started s(row.size, 2, true, SchedulerLimits{});
    s.scheduler.setConnectionRate(row.rate);
    s.scheduler.progress(0, row.written);
    const std::vector<Assignment> work = s.scheduler.assign();
    EXPECT_EQ(work.size(), row.split ? 1u : 0u);
    EXPECT_EQ(s.scheduler.slot(1).state, row.split ? SlotState::Running : SlotState::Retired);
  }
}

TEST(SegmentSchedulerTest, SplitRequestsCompleteTheFileAndSpareConnectionsRetire) {
  Started s(20000, 4);
  // The split is at 9999, so slot 0 has finished when byte 9999 is written, at position 10000, and
  // slot 1 finishes at position 20000.
  ASSERT_EQ(s.scheduler.assign().size(), 1u);
  // The first request keeps the byte at the split point: both overlap by one.
  s.scheduler.requestEnded(0, 10000, RequestEnd::Covered, 5);
  EXPECT_TRUE(s.scheduler.assign().empty());
  // Slot 1's remaining range is about 10000 bytes, too short to split again, so slot 0 has nothing
  // left to do. The download itself goes on until slot 1 has finished.
  EXPECT_EQ(s.scheduler.slot(0).state, SlotState::Retired);
  EXPECT_EQ(s.scheduler.outcome(), Outcome::Running);
  s.scheduler.requestEnded(1, 20000, RequestEnd::Covered, 5);
  EXPECT_EQ(s.scheduler.outcome(), Outcome::Complete);
}

TEST(SegmentSchedulerTest, AFailingRequestDoesNotGiveBackTheRangeSplitOffIt) {
  Started s(1 << 20, 2);
  ASSERT_EQ(s.scheduler.assign(), (std::vector<Assignment>{{1, 524287, 1048575, 0, 524287}}));
  // The first request fails having written 1000 bytes; the byte at the
  // split point belongs to the running second request.
  s.scheduler.requestEnded(0, 1000, RequestEnd::NetworkError, 5);
  s.scheduler.tick();
  // Slot 0's end had been lowered to 524287, yet the range it gets back ends at 524286. The
  // overlap of one byte exists only while the request that was split is still running.
  EXPECT_EQ(s.scheduler.assign(), (std::vector<Assignment>{{0, 1000, 524286}}));
}

TEST(SegmentSchedulerTest, ARequestKeepsOnlyItsOwnBytesAndEndsOnceItsRangeIsWritten) {
  struct Case {
    const char* name;
    std::int64_t current, end, replyLast, size;
    std::int64_t keep;
    bool goOn;
  };
  // keep is the part of size that fits between current and end, never below 0: from 45 to 49 that
  // is 5 of 10 bytes. goOn turns false when bytes had to be dropped, or when the range is written
  // but the reply has more to come (end below replyLast). If both end at the same byte, reading
  // goes on to the reply's own end. A size of 0 asks only whether to go on.
  const Case cases[] = {
      {"inside the range", 0, 99, 99, 10, 10, true},
      {"the reply's last bytes: read to its end, the connection stays open", 90, 99, 99, 10, 10, true},
      {"exactly up to an end a split lowered: ends without waiting for more", 40, 49, 99, 10, 10, false},
      {"across a lowered end: only the bytes up to it", 45, 49, 99, 10, 5, false},
      {"already past a lowered end", 50, 49, 99, 10, 0, false},
      {"a reply that runs past what it announced", 95, 99, 99, 10, 5, false},
      {"open first request before its answer", 0, Open, Open, 0, 0, true},
      {"open first request, end lowered, range written", 4194304, 4194303, 16777215, 0, 0, false},
      {"open first request, end lowered, range not yet written", 4000000, 4194303, 16777215, 0, 0, true},
      {"reply ended at its end, no byte delivered", 100, 99, 99, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SegmentScheduler::Delivery delivery = SegmentScheduler::delivered(c.current, c.end, c.replyLast, c.size);
    EXPECT_EQ(delivery.keep, c.keep);
    EXPECT_EQ(delivery.goOn, c.goOn);
  }
}

}  // namespace
