/*
 * Decides whether a failed request is tried again and after what wait. parseRetryAfter turns the
 * server's header text into a delay or a named problem, and RetryPolicy::next combines that with
 * the count of failures and a random fraction from the caller. backoffLimit gives the ceiling,
 * backoff takes a share of it, and next adds the server's delay on top. The generator in
 * RetryJitter is the one thing that changes from call to call.
 */
#include "net/retrypolicy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace Net {

namespace {

std::string Trim_(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

RetryAfter Invalid_(std::string problem) {
  RetryAfter result;
  result.kind = RetryAfter::Kind::Invalid;
  result.problem = std::move(problem);
  return result;
}

RetryAfter Delay_(std::int64_t seconds) {
  RetryAfter result;
  result.kind = RetryAfter::Kind::Delay;
  result.delay = std::chrono::seconds(seconds);
  return result;
}

}  // namespace

RetryAfter parseRetryAfter(const std::string& value, std::int64_t nowSeconds) {
  const std::string text = Trim_(value);
  if (text.empty()) return {};
  const std::int64_t enormous = RETRY_AFTER_ENORMOUS.count();
  // Signed numbers are recognised too, so "-5" gets a fitting problem text instead of being tried
  // as a date.
  const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                      (text.size() > 1 && (text[0] == '-' || text[0] == '+') &&
                       std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; }));
  if (digits) {
    if (text[0] == '-') return Invalid_("negative Retry-After \"" + text + "\"");
    if (text[0] == '+') return Invalid_("Retry-After \"" + text + "\" is not a number of seconds");
    std::int64_t seconds = 0;
    for (char c : text) {
      seconds = seconds * 10 + (c - '0');
      // Testing after each digit stops a long number before it can overflow: "86400" passes,
      // "86401" is refused.
      if (seconds > enormous) return Invalid_("enormous Retry-After \"" + text + "\"");
    }
    return Delay_(seconds);
  }
  // curl_getdate reads every date form HTTP allows (and a few more).
  const time_t date = curl_getdate(text.c_str(), nullptr);
  if (date == static_cast<time_t>(-1)) return Invalid_("unreadable Retry-After \"" + text + "\"");
  const std::int64_t seconds = static_cast<std::int64_t>(date) - nowSeconds;
  if (seconds < 0) return Invalid_("Retry-After date \"" + text + "\" is in the past");
  if (seconds > enormous) return Invalid_("enormous Retry-After \"" + text + "\"");
  return Delay_(seconds);
}

std::chrono::milliseconds RetryPolicy::backoffLimit(int failures) const {
  if (failures < 1 || base.count() <= 0 || cap.count() <= 0) return std::chrono::milliseconds(0);
  // With base 500 and cap 8000, the third failure gives 500, 1000, 2000; from the fifth on the
  // limit is 8000.
  std::chrono::milliseconds limit = base;
  // Doubling stops at the cap, so no power of two can overflow.
  for (int i = 1; i < failures && limit < cap; ++i) limit *= 2;
  return std::min(limit, cap);
}

std::chrono::milliseconds RetryPolicy::backoff(int failures, double jitter) const {
  const double unit = std::clamp(jitter, 0.0, 1.0);
  const auto limit = static_cast<double>(backoffLimit(failures).count());
  auto wait = static_cast<std::int64_t>(unit * limit);
  return std::chrono::milliseconds(std::clamp<std::int64_t>(wait, 0, static_cast<std::int64_t>(limit)));
}

RetryPolicy::Decision RetryPolicy::next(int failures, double jitter, const RetryAfter& retryAfter) const {
  Decision decision;
  // failures counts tries already made: with maxAttempts 6, the sixth failure returns the default
  // Decision, which means no retry.
  if (maxAttempts > 0 && failures >= maxAttempts) return decision;
  decision.wait = backoff(failures, jitter);
  // Absent and Invalid both leave the plain back-off. A back-off of 1500 ms and a Retry-After of 2
  // s make 3500 ms, as retryAfterCap limits the server's part alone.
  if (retryAfter.kind == RetryAfter::Kind::Delay) {
    if (retryAfter.delay > retryAfterCap) {
      decision.serverWaitTooLong = true;
      decision.wait = std::chrono::milliseconds(0);
      return decision;
    }
    decision.wait += retryAfter.delay;
  }
  decision.retry = true;
  return decision;
}

RetryJitter::RetryJitter() {
  std::random_device device;
  // Each draw gives 32 bits, so two of them fill the 64-bit seed.
  m_engine.seed((static_cast<std::uint64_t>(device()) << 32) ^ device());
}

double RetryJitter::operator()() {
  return std::uniform_real_distribution<double>(0.0, 1.0)(m_engine);
}

}  // namespace Net
