/*
 * Converts between the "key=value" tokens of a trusted comment and typed values, in both
 * directions, including the UTC time form used for the expiry. parseTrustedComment cuts the text
 * at blanks and hands version to ParseDecimal_ and expires to parseUtcTime; trustedCommentText
 * writes the same tokens. No signature is checked here, so the values deserve reliance only after
 * commentSignatureValid has accepted the comment.
 */
#include "trust/trustedcomment.h"

#include <chrono>
#include <cstdio>
#include <limits>

namespace Trust {
namespace {

std::optional<TrustedComment> Fail_(std::string* reason, std::string text) {
  if (reason != nullptr) *reason = std::move(text);
  return std::nullopt;
}

bool IsDigit_(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::uint64_t> ParseDecimal_(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit_(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. After 1844674407370955161 a digit 5 still
    // fits and gives the 64-bit maximum, while a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // Also guarantees that number() below sees digits only, which is why it can dereference
    // ParseDecimal_'s result unchecked.
    if (kShape[i] == 'd' ? !IsDigit_(text[i]) : text[i] != kShape[i]) return std::nullopt;
  }
  auto number = [text](std::size_t at, std::size_t size) {
    return static_cast<int>(*ParseDecimal_(text.substr(at, size)));
  };
  using namespace std::chrono;
  const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                            day{static_cast<unsigned>(number(8, 2))}};
  const int hours = number(11, 2);
  const int minutes = number(14, 2);
  const int seconds = number(17, 2);
  // A leap second (:60) is taken as the next second's start.
  if (!date.ok() || hours > 23 || minutes > 59 || seconds > 60) return std::nullopt;
  // The sum carries over by itself: 2016-12-31T23:59:60Z gives 1483228800, the same as
  // 2017-01-01T00:00:00Z.
  const sys_seconds time =
      sys_days{date} + std::chrono::hours{hours} + std::chrono::minutes{minutes} + std::chrono::seconds{seconds};
  return time.time_since_epoch().count();
}

std::string utcTimeText(std::int64_t secondsSinceEpoch) {
  using namespace std::chrono;
  const sys_seconds time{seconds{secondsSinceEpoch}};
  // Rounds down and not towards zero, so times before 1970 work: -1 falls on day -1 with 86399
  // seconds left, giving 1969-12-31T23:59:59Z.
  const sys_days dayStart = floor<days>(time);
  const year_month_day date{dayStart};
  const hh_mm_ss<seconds> clock{time - dayStart};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<TrustedComment> parseTrustedComment(std::string_view text, std::string* reason) {
  TrustedComment comment;
  bool seenFile = false;
  bool seenVersion = false;
  bool seenExpires = false;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t end = text.find_first_of(" \t");
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    const std::size_t equals = token.find('=');
    // Words without "=" are skipped, as are unknown keys below, so a comment may carry other text.
    if (equals == std::string_view::npos) continue;
    const std::string_view key = token.substr(0, equals);
    const std::string_view value = token.substr(equals + 1);
    // The first occurrence of a key counts. A later duplicate is ignored even if malformed,
    // whereas a malformed first one refuses the whole comment. A key that is absent leaves its
    // field at the default.
    if (key == "file" && !seenFile) {
      seenFile = true;
      if (value.empty()) return Fail_(reason, "empty file name in the trusted comment");
      comment.file = std::string(value);
    } else if (key == "version" && !seenVersion) {
      seenVersion = true;
      comment.version = ParseDecimal_(value);
      if (!comment.version) return Fail_(reason, "malformed version in the trusted comment");
    } else if (key == "expires" && !seenExpires) {
      seenExpires = true;
      comment.expires = parseUtcTime(value);
      if (!comment.expires) return Fail_(reason, "malformed expiry time in the trusted comment");
    }
  }
  return comment;
}

std::string trustedCommentText(std::string_view fileName, std::optional<std::uint64_t> version,
                               std::optional<std::int64_t> expires) {
  std::string text = "file=" + std::string(fileName);
  if (version) text += " version=" + std::to_string(*version);
  if (expires) text += " expires=" + utcTimeText(*expires);
  return text;
}

}  // namespace Trust
