#pragma once
// How long to wait before a failed request is tried again, for every caller
// that retries: the web API calls, the downloader's requests and the
// analytics sender.
//
// Waits grow exponentially with full jitter: after the n-th failure in a row
// the wait is spread evenly over [0, min(cap, base * 2^(n-1))]. Spreading
// over the whole range keeps a crowd of clients that failed together (an
// outage, a release) from coming back together. A server's Retry-After is
// honoured up to a limit; past it the caller moves on (another mirror) or
// reports the failure, so nobody waits on a frozen window.
//
// Pure: no clock, no thread, no random source of its own. The caller hands in
// the present time and a uniform value in [0, 1) (RetryJitter makes them), so
// every decision can be checked in a table of cases.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace Net {

// What a reply's Retry-After header asked for.
struct RetryAfter {
  enum class Kind {
    Absent,   // no header (or an empty one)
    Delay,    // wait delay before the next try
    Invalid,  // present but unusable: problem says why (for the log line)
  };
  Kind kind = Kind::Absent;
  std::chrono::milliseconds delay{0};
  std::string problem;
};

// Longer waits than this are not meant (a server error, not a plan): they
// count as invalid and the usual back-off applies.
inline constexpr std::chrono::seconds RETRY_AFTER_ENORMOUS{24 * 60 * 60};

// Reads a Retry-After value: delay seconds ("120") or an HTTP date (any form
// HTTP allows, e.g. "Wed, 21 Oct 2015 07:28:00 GMT"), the date taken relative
// to nowSeconds (seconds since 1970, UTC). Negative or enormous numbers, a
// date in the past and anything else unreadable give Invalid; blanks around
// the value are ignored. Any thread.
RetryAfter parseRetryAfter(const std::string& value, std::int64_t nowSeconds);

struct RetryPolicy {
  // Tries in all, the first one included; 0 or less: no limit.
  int maxAttempts = 6;
  std::chrono::milliseconds base{500};
  std::chrono::milliseconds cap{8000};
  // The longest wait a server may ask for that is honoured.
  std::chrono::milliseconds retryAfterCap{30000};

  struct Decision {
    bool retry = false;  // false: give up (or move on to another mirror) now
    std::chrono::milliseconds wait{0};
    // The server asked for a wait longer than retryAfterCap.
    bool serverWaitTooLong = false;

    bool operator==(const Decision&) const = default;
  };

  // The upper end of the wait after failures failed tries in a row (1 after
  // the first): min(cap, base * 2^(failures-1)); 0 for failures below 1.
  std::chrono::milliseconds backoffLimit(int failures) const;

  // The jittered wait: jitter (clamped to [0, 1)) times backoffLimit.
  std::chrono::milliseconds backoff(int failures, double jitter) const;

  // What to do after failures failed tries in a row, given the last reply's
  // Retry-After. A usable Retry-After within retryAfterCap is waited out,
  // with the jittered back-off on top so that clients told the same time do
  // not return in the same instant; one beyond retryAfterCap gives up with
  // serverWaitTooLong. Past maxAttempts there is no retry.
  Decision next(int failures, double jitter, const RetryAfter& retryAfter = {}) const;
};

// Uniform values in [0, 1) for RetryPolicy, from a generator seeded once from
// the system's random source (each client its own, so a crowd does not share
// a sequence). Used by one thread at a time.
class RetryJitter {
 public:
  RetryJitter();
  explicit RetryJitter(std::uint64_t seed) : m_engine(seed) {}
  double operator()();

 private:
  std::mt19937_64 m_engine;
};

}  // namespace Net
