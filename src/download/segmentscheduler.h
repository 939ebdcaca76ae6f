#pragma once
// The rules of a segmented download: which range each connection fetches,
// when and where a running range is split, when a connection retires, and
// which failures count against the retry limits. It holds no thread and no
// clock: the downloader tells it what happened (with the elapsed time where a
// rule needs one) and carries out what it decides. Used by one thread.

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "download/downloadfailure.h"
#include "download/progressrecorder.h"
#include "net/retrypolicy.h"

struct SchedulerLimits {
  // Failed requests without real progress allowed before the download fails.
  int maxRetryUnknownSize = 9;
  int maxRetryKnownSize = 999;
  // Replies in a row that end short of what they announced or stall, with no
  // productive request between them; such a server is not going to mend itself.
  int maxServerFaults = 5;
  // A failed request that wrote new bytes made progress and does not count
  // as a failure; one the time-out ended must also have moved at least this
  // many bytes per second over its life.
  std::int64_t minProductiveRate = 1024;
  // Answers that cannot change on a retry (RequestEnd::Permanent) allowed
  // before the download fails: a missing package is reported in a second.
  int maxPermanentFailures = 2;
  // How long a connection whose request failed waits before it tries again
  // (the number of failures in a row drives the back-off; maxAttempts is not
  // used, the limits above count). Waits are rounded up to whole ticks.
  Net::RetryPolicy retry = defaultRetry();
  std::int64_t tickMs = 500;
  // Only failed requests and not one new byte for this long: the download
  // fails, so that a dead server shows an error in seconds, not minutes. A
  // slow download that still moves never reaches it.
  std::int64_t giveUpAfterMs = 25000;
  // A running range is split for an idle connection only when its rest is
  // worth a request of its own: at least minSplitBytes, or, on connections
  // slower than that, splitSeconds of a connection's current rate (see
  // setConnectionRate). Each request is billed by a CDN and often costs a
  // connection and a round trip.
  std::int64_t minSplitBytes = std::int64_t{1} << 20;
  std::int64_t splitSeconds = 2;
  // Places the file can be fetched from (mirrors): a failed connection moves
  // on to the next one, so answers a retry cannot change count once per
  // place, and a server asking for too long a wait is left for another.
  int sources = 1;
  // Seeds the retry jitter; 0: from the system's random source.
  std::uint64_t jitterSeed = 0;

  static Net::RetryPolicy defaultRetry() {
    Net::RetryPolicy policy;
    policy.maxAttempts = 0;
    policy.base = std::chrono::milliseconds(500);
    policy.cap = std::chrono::milliseconds(8000);
    policy.retryAfterCap = std::chrono::milliseconds(10000);
    return policy;
  }
};

// How a request ended, as the downloader saw it.
enum class RequestEnd {
  Covered,       // every byte of its range is on disk
  NetworkError,  // no usable answer: connect, TLS, transport errors
  Permanent,     // an answer a retry cannot change: 401, 403, 404, 410, a refused certificate or redirect
  Busy,          // the server is overloaded or failing: 5xx, 408, 429
  Refused,       // another status of 400 or above, or an answer that does not fit the request
  ServerFault,   // the answer ended short of what it announced, or disagrees with the known size
  TimedOut,      // cut by the request time-out (stalled, or simply long)
  LocalError,    // the target could not be opened, positioned or written
  Stopped,       // the download is ending; says nothing about the server
};

// Work for one connection. end is inclusive; OpenEnd asks for everything
// from start on (the first request, while the size is unknown).
struct Assignment {
  static constexpr std::int64_t OpenEnd = INT64_MAX;
  int slot = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  // When the range was split off a running request: that request and its new
  // end (it keeps the byte at the split point).
  int shortened = -1;
  std::int64_t shortenedEnd = 0;

  bool operator==(const Assignment&) const = default;
};

class SegmentScheduler {
 public:
  enum class SlotState {
    Idle,     // may get work
    Running,  // a request is in flight
    Waiting,  // its last request failed; may get work again once its wait is over
    Retired,  // no work will come for it
  };
  enum class Outcome { Running, Complete, Failed };

  struct Slot {
    SlotState state = SlotState::Idle;
    std::int64_t start = 0;
    std::int64_t end = 0;
    int waitTicks = 0;  // Waiting: ticks left before it may get work again
  };

  // recorder must outlive the scheduler; slotCount connections at most.
  SegmentScheduler(ProgressRecorder& recorder, int slotCount, SchedulerLimits limits = {});

  // The work to start now, all of it: the first request while the size is
  // unknown, afterwards a range (whole or split off a running one) for every
  // idle connection that can get one. Idle connections that can get none retire.
  std::vector<Assignment> assign();

  // A record of an earlier run says [firstByte, lastByte] is the first range
  // still missing: the first request asks for it. Before the first assign().
  void resumeFrom(std::int64_t firstByte, std::int64_t lastByte) {
    m_firstByte = firstByte;
    m_firstLastByte = lastByte;
  }

  // The first request's answer gave the size (the recorder holds the task,
  // fresh or resumed). Without ranges that request carries the whole file
  // and the other connections retire. Returns the last byte the request
  // keeps, or -1 when its bytes are not the first missing ones (the request
  // stops; that is no failure).
  std::int64_t sizeKnown(int slot, bool rangesHonoured);

  // Bytes [start, current) of a running request are on disk.
  void progress(int slot, std::int64_t current);
  // A request ended having written [start, current); elapsedMs is its life;
  // retryAfter is what its answer's Retry-After said. A server that asks
  // for a longer wait than the retry policy allows fails the download.
  void requestEnded(int slot, std::int64_t current, RequestEnd how, std::int64_t elapsedMs,
                    const Net::RetryAfter& retryAfter = {});
  // What a request does with size bytes just delivered (size 0: none, only
  // asking whether to go on), having written up to current (exclusive) of its
  // range ending at end (inclusive; a split may have lowered it), of a reply
  // whose last byte is replyLast.
  struct Delivery {
    std::int64_t keep = 0;  // the first keep bytes are the request's own: write them
    bool goOn = true;       // false: end the request now
  };
  static Delivery delivered(std::int64_t current, std::int64_t end, std::int64_t replyLast, std::int64_t size);

  // A tick of the downloader's clock passed: failed connections whose wait
  // is over may retry.
  void tick();
  // The bytes per second one connection moves now (0: not known yet).
  void setConnectionRate(std::int64_t bytesPerSecond) { m_connectionRate = bytesPerSecond; }
  // The smallest rest of a running range that is split (see SchedulerLimits).
  std::int64_t splitThreshold() const;
  // The download is given up (the target cannot be prepared).
  void fail(std::string reason, DownloadFailure cause = DownloadFailure::Other);

  Outcome outcome() const;
  // Why the download failed (a log line); empty otherwise.
  const std::string& failure() const { return m_failure; }
  // Why it failed, as a value; Other while it has not.
  DownloadFailure failureCause() const { return m_cause; }
  bool sizeKnownYet() const { return m_recorder.sizeKnown(); }
  bool rangesHonoured() const { return m_rangesHonoured; }
  const Slot& slot(int index) const { return m_slots[static_cast<std::size_t>(index)]; }
  int slotCount() const { return static_cast<int>(m_slots.size()); }
  int retryCount() const { return m_retryCount; }
  int serverFaults() const { return m_serverFaults; }

 private:
  bool Productive_(const Slot& slot, std::int64_t current, RequestEnd how, std::int64_t elapsedMs) const;
  void CountFailure_(RequestEnd how);
  // Ticks a connection waits after its request failed (at least one).
  int WaitTicks_(const Net::RetryAfter& retryAfter);

  ProgressRecorder& m_recorder;
  SchedulerLimits m_limits;
  std::vector<Slot> m_slots;
  bool m_rangesHonoured = true;
  bool m_failed = false;
  std::string m_failure;
  DownloadFailure m_cause = DownloadFailure::Other;
  DownloadFailure m_lastFailureCause = DownloadFailure::ServerUnreachable;
  Net::RetryJitter m_jitter;
  int m_failuresInARow = 0;
  int m_permanentFailures = 0;
  std::int64_t m_stuckMs = 0;
  std::int64_t m_lastRemaining = -1;
  int m_retryCount = 0;
  std::int64_t m_connectionRate = 0;
  int m_serverFaults = 0;
  int m_probeWait = 0;  // ticks left before the size probe may be sent again
  std::int64_t m_firstByte = 0;
  std::int64_t m_firstLastByte = Assignment::OpenEnd;
  // Without ranges: the furthest a request from byte 0 has come.
  std::int64_t m_highWater = 0;
};
