/*
 * Checks the arithmetic that decides whether and how long to wait before another try. A failure
 * count gives an upper limit, a jitter factor picks a point below it, and a server's Retry-After
 * value can add to the wait or end the retries. No test sleeps or reads the clock: the policy
 * returns plain values, and the parser is handed the current time.
 */
#include "net/retrypolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using Net::parseRetryAfter;
using Net::RetryAfter;
using Net::RetryJitter;
using Net::RetryPolicy;
using std::chrono::milliseconds;

namespace {

// 2015-10-21 07:28:00 UTC
constexpr std::int64_t Now = 1445412480;

// With these numbers the limit reaches the cap exactly at the fifth failure: 500 * 2^4 = 8000 ms.
RetryPolicy Policy_() {
  RetryPolicy policy;
  policy.maxAttempts = 6;
  policy.base = milliseconds(500);
  policy.cap = milliseconds(8000);
  policy.retryAfterCap = milliseconds(30000);
  return policy;
}

RetryAfter Delay_(std::int64_t ms) {
  RetryAfter after;
  after.kind = RetryAfter::Kind::Delay;
  after.delay = milliseconds(ms);
  return after;
}

TEST(RetryPolicyTest, BackoffLimitDoublesUpToTheCap) {
  const RetryPolicy policy = Policy_();
  struct Case {
    int failures;
    std::int64_t limitMs;
  };
  // Counts of zero or less give no wait. The counts 64 and INT32_MAX would overflow if the base
  // were simply doubled that many times.
  const std::vector<Case> cases = {
      {-3, 0}, {0, 0}, {1, 500}, {2, 1000}, {3, 2000}, {4, 4000}, {5, 8000}, {6, 8000}, {64, 8000}, {INT32_MAX, 8000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy.backoffLimit(c.failures).count(), c.limitMs) << "failures " << c.failures;
  }
  RetryPolicy oddCap = policy;
  // A cap between two steps: the third failure still gives 2000, while the fourth would give 4000
  // and is held at 3000.
  oddCap.cap = milliseconds(3000);
  EXPECT_EQ(oddCap.backoffLimit(3).count(), 2000);
  EXPECT_EQ(oddCap.backoffLimit(4).count(), 3000) << "the cap, not the next power of two";
}

TEST(RetryPolicyTest, JitterSpreadsOverTheWholeRangeAndNeverPastIt) {
  const RetryPolicy policy = Policy_();
  struct Case {
    int failures;
    double jitter;
    std::int64_t waitMs;
  };
  // Fractions are cut off, so 500 * 0.999999 gives 499. Jitter outside 0 to 1 is clamped: -1.0
  // acts as 0, and 7.5 gives the full limit of 1000.
  const std::vector<Case> cases = {
      {1, 0.0, 0},         {1, 0.5, 250}, {1, 0.999999, 499}, {3, 0.25, 500}, {7, 0.5, 4000},
      {7, 0.999999, 7999}, {2, -1.0, 0},  {2, 1.0, 1000},     {2, 7.5, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy.backoff(c.failures, c.jitter).count(), c.waitMs)
        << "failures " << c.failures << " jitter " << c.jitter;
  }
  // Real jitter: every wait lies within [0, limit] and they do not bunch up.
  RetryJitter jitter(42);
  for (int failures = 1; failures <= 8; ++failures) {
    const milliseconds limit = policy.backoffLimit(failures);
    // Starting each bound at the opposite end lets the first wait replace it.
    milliseconds lowest = limit;
    milliseconds highest{0};
    for (int i = 0; i < 2000; ++i) {
      const milliseconds wait = policy.backoff(failures, jitter());
      ASSERT_GE(wait.count(), 0);
      ASSERT_LE(wait, limit);
      lowest = std::min(lowest, wait);
      highest = std::max(highest, wait);
    }
    // With 2000 evenly spread draws, missing the lowest or highest tenth is practically
    // impossible, so a failure here points to bunching.
    EXPECT_LT(lowest.count(), limit.count() / 10) << "failures " << failures;
    EXPECT_GT(highest.count(), limit.count() * 9 / 10) << "failures " << failures;
  }
}

TEST(RetryPolicyTest, DecisionsHonourAttemptsAndServerWaits) {
  const RetryPolicy policy = Policy_();
  using D = RetryPolicy::Decision;
  struct Case {
    const char* name;
    int failures;
    double jitter;
    RetryAfter after;
    D expected;
  };
  RetryAfter invalid;
  invalid.kind = RetryAfter::Kind::Invalid;
  invalid.problem = "junk";
  // For the second failure the limit is 1000, jitter 0.5 makes 500, and the server's 3000 brings
  // it to 3500. The last field of a decision is true only where the server's wait exceeds
  // retryAfterCap; once the attempts are used up it stays false even if the server sent a wait.
  const std::vector<Case> cases = {
      {"first failure", 1, 0.5, {}, D{true, milliseconds(250), false}},
      {"fifth failure, still a try left", 5, 0.5, {}, D{true, milliseconds(4000), false}},
      {"sixth failure: six tries made", 6, 0.5, {}, D{false, milliseconds(0), false}},
      {"server wait added to the jitter", 2, 0.5, Delay_(3000), D{true, milliseconds(3500), false}},
      {"server wait right at the cap", 1, 0.0, Delay_(30000), D{true, milliseconds(30000), false}},
      {"server wait past the cap", 1, 0.5, Delay_(30001), D{false, milliseconds(0), true}},
      {"invalid header: the usual back-off", 3, 0.5, invalid, D{true, milliseconds(1000), false}},
      {"no tries left beats a server wait", 6, 0.5, Delay_(1000), D{false, milliseconds(0), false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy.next(c.failures, c.jitter, c.after), c.expected) << c.name;
  }
  RetryPolicy unlimited = policy;
  // Zero means no limit on attempts. The wait still obeys the cap: half of 8000 after 1000
  // failures.
  unlimited.maxAttempts = 0;
  EXPECT_TRUE(unlimited.next(1000, 0.5).retry);
  EXPECT_EQ(unlimited.next(1000, 0.5).wait, milliseconds(4000));
}

TEST(RetryPolicyTest, RetryAfterValues) {
  using K = RetryAfter::Kind;
  struct Case {
    std::string value;
    K kind;
    std::int64_t delayMs;
  };
  // Plain numbers are seconds and come back as milliseconds. One day, 86400, is the longest wait
  // accepted, which also rules out the 2016 date, 366 days ahead. A date equal to Now gives a
  // delay of 0, and one second earlier is invalid.
  const std::vector<Case> cases = {
      {"", K::Absent, 0},
      {"   ", K::Absent, 0},
      {"0", K::Delay, 0},
      {"120", K::Delay, 120000},
      {" 7 ", K::Delay, 7000},
      {"86400", K::Delay, 86400000},
      {"86401", K::Invalid, 0},
      {"99999999999999999999999999", K::Invalid, 0},
      {"-5", K::Invalid, 0},
      {"+5", K::Invalid, 0},
      {"1.5", K::Invalid, 0},
      {"soon", K::Invalid, 0},
      {"12abc", K::Invalid, 0},
      // The three date forms HTTP allows, 90 s after Now.
      {"Wed, 21 Oct 2015 07:29:30 GMT", K::Delay, 90000},
      {"Wednesday, 21-Oct-15 07:29:30 GMT", K::Delay, 90000},
      {"Wed Oct 21 07:29:30 2015", K::Delay, 90000},
      {"Wed, 21 Oct 2015 07:28:00 GMT", K::Delay, 0},
      {"Wed, 21 Oct 2015 07:27:59 GMT", K::Invalid, 0},
      {"Thu, 01 Jan 1970 00:00:00 GMT", K::Invalid, 0},
      {"Fri, 21 Oct 2016 07:28:00 GMT", K::Invalid, 0},
  };
  for (const Case& c : cases) {
    const RetryAfter after = parseRetryAfter(c.value, Now);
    EXPECT_EQ(after.kind, c.kind) << "\"" << c.value << "\"";
    EXPECT_EQ(after.delay.count(), c.delayMs) << "\"" << c.value << "\"";
    // The problem text is filled exactly when the value is invalid.
    EXPECT_EQ(after.problem.empty(), c.kind != K::Invalid) << "\"" << c.value << "\"";
  }
  EXPECT_NE(parseRetryAfter("-5", Now).problem.find("negative"), std::string::npos);
  EXPECT_NE(parseRetryAfter("Thu, 01 Jan 1970 00:00:00 GMT", Now).problem.find("past"), std::string::npos);
}

TEST(RetryPolicyTest, SeparateJittersDoNotShareASequence) {
  RetryJitter a;
  RetryJitter b;
  int same = 0;
  for (int i = 0; i < 16; ++i) same += a() == b() ? 1 : 0;
  // Single matches may happen by chance; only sixteen in a row would mean a shared sequence.
  EXPECT_LT(same, 16);
}

}  // namespace
