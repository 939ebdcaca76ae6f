/*
 * Builds the JSON text of events and of the init request, and checks or repairs the text that goes
 * into them. Design event ids are validated and refused, while free text is repaired by
 * toValidUtf8, which rests on SequenceLength_ and replaces bad bytes one for one. composeWithTail
 * relies on that equal length to cut a message and the end of an attachment to a byte limit. The
 * functions share no state; only the generator in newSessionId lives on between calls, one per
 * thread.
 */
#include "analytics/analyticsevent.h"

#include <cjson/cJSON.h>

#include <array>
#include <memory>
#include <random>

#include "fs/jsondocument.h"

namespace Analytics {

namespace {

std::string Print_(const cJSON* item) {
  Files::JsonText text(cJSON_PrintUnformatted(item));
  // cJSON returns null when it cannot print, and building a std::string from null is undefined, so
  // that case gives an empty text.
  return text ? std::string(text.get()) : std::string();
}

// The colon is missing here because isValidDesignEventId treats it as the separator between parts.
bool IsIdCharacter_(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ':
    case '-':
    case '_':
    case '.':
    case '(':
    case ')':
    case '!':
    case '?': return true;
    default: return false;
  }
}

bool IsContinuation_(unsigned char c) {
  // The mask keeps the top two bits; continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
  return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at text[pos], or 0 when the byte
// there does not start one or is NUL (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
std::size_t SequenceLength_(std::string_view text, std::size_t pos) {
  // char may be signed, so without the cast a byte such as 0xE2 would compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(pos);
  // NUL would end the text early in the JSON writer.
  if (first == 0) return 0;
  if (first < 0x80) return 1;
  std::size_t length = 0;
  // low and high bound the second byte, which is where overlong forms, surrogates and values that
  // are too large show. ED A0 80 would be the surrogate U+D800 and fails because 0xA0 is above
  // 0x9F; F4 90 would lie above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes end here, as do 0xC0 and 0xC1, which could only start overlong
    // forms, and everything from 0xF5 up.
    return 0;
  }
  // This must precede the reads below, which would otherwise run past the end of a sequence that
  // is cut short.
  if (pos + length > text.size()) return 0;
  const unsigned char second = byte(pos + 1);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation_(byte(pos + i))) return 0;
  }
  return length;
}

// The longest prefix of valid UTF-8 text with at most size bytes.
std::string_view CutFront_(std::string_view text, std::size_t size) {
  // Beyond this check text[size] exists. The loop steps back while the first byte left out is a
  // continuation byte: 61 C3 A9 cut to 2 bytes keeps only 61, not half of the second character.
  if (text.size() <= size) return text;
  while (size > 0 && IsContinuation_(static_cast<unsigned char>(text[size]))) --size;
  return text.substr(0, size);
}

// The longest suffix of valid UTF-8 text with at most size bytes.
std::string_view CutBack_(std::string_view text, std::size_t size) {
  if (text.size() <= size) return text;
  // The start moves forward to the next whole character, so the result may be shorter than size:
  // C3 A9 61 cut to 2 bytes gives 61.
  std::size_t start = text.size() - size;
  while (start < text.size() && IsContinuation_(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

void AddString_(cJSON* object, const char* name, const std::string& value) {
  // The object takes ownership of the new string item. c_str() ends at the first NUL, so text
  // after one would be lost.
  cJSON_AddItemToObject(object, name, cJSON_CreateString(value.c_str()));
}

void AddInteger_(cJSON* object, const char* name, std::int64_t value) {
  // cJSON keeps numbers as doubles, which hold every integer used here exactly.
  cJSON_AddItemToObject(object, name, cJSON_CreateNumber(static_cast<double>(value)));
}

}  // namespace

const char* severityName(ErrorSeverity severity) {
  switch (severity) {
    case ErrorSeverity::Debug: return "debug";
    case ErrorSeverity::Info: return "info";
    case ErrorSeverity::Warning: return "warning";
    case ErrorSeverity::Error: return "error";
    case ErrorSeverity::Critical: return "critical";
  }
  // Reached only by a value that is none of the enumerators.
  return "critical";
}

bool isValidDesignEventId(std::string_view eventId) {
  int parts = 1;
  std::size_t partLength = 0;
  for (char c : eventId) {
    if (c == ':') {
      // Four colons make five parts and the fifth colon is refused. In "a::b" the second colon
      // finds an empty part and fails.
      if (partLength == 0 || ++parts > 5) return false;
      partLength = 0;
    } else if (!IsIdCharacter_(c) || ++partLength > 64) {
      return false;
    }
  }
  // Refuses an empty id and one that ends in a colon.
  return partLength > 0;
}

std::string toValidUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = SequenceLength_(text, pos);
    if (length == 0) {
      result.push_back('?');
      ++pos;
    } else {
      result.append(text.substr(pos, length));
      pos += length;
    }
  }
  return result;
}

std::string composeWithTail(std::string_view message, std::string_view separator, std::string_view attachment,
                            std::size_t limit) {
  // Replacement keeps every length, so the cuts below are measured on the
  // final bytes.
  const std::string cleanMessage = toValidUtf8(message);
  const std::string cleanSeparator = toValidUtf8(separator);
  if (cleanMessage.size() + cleanSeparator.size() >= limit) {
    // A separator that fills the limit by itself is left out; this also keeps the subtraction
    // below from wrapping around.
    if (cleanSeparator.size() >= limit) return std::string(CutFront_(cleanMessage, limit));
    std::string result(CutFront_(cleanMessage, limit - cleanSeparator.size()));
    result += cleanSeparator;
    return result;
  }
  // The branch above has returned unless something is left, so room is at least 1. With limit 10,
  // a message of 4 bytes and a separator of 2, it is 4.
  const std::size_t room = limit - cleanMessage.size() - cleanSeparator.size();
  // Only the kept tail needs cleaning; a few bytes more let a sequence cut at
  // the edge be recognised as such and dropped whole.
  const std::size_t window = std::min(attachment.size(), room + 3);
  const std::string cleanTail = toValidUtf8(attachment.substr(attachment.size() - window));
  std::string result = cleanMessage;
  result += cleanSeparator;
  // A sequence split by the window's front edge leaves at most three stray bytes, now "?", and
  // they fall within the three extra bytes that are cut off here.
  result += CutBack_(cleanTail, room);
  return result;
}

std::string buildEventJson(const SessionAnnotations& session, const EventFields& fields, std::int64_t clockOffset) {
  Files::JsonDocument event(cJSON_CreateObject());
  cJSON* object = event.get();
  AddString_(object, "device", session.device.device);
  AddInteger_(object, "v", 2);
  AddString_(object, "user_id", session.userId);
  // Shifts the local time of the call to the collector's clock.
  AddInteger_(object, "client_ts", fields.createdAt + clockOffset);
  AddString_(object, "sdk_version", SDK_VERSION);
  AddString_(object, "os_version", session.device.osVersion);
  AddString_(object, "manufacturer", session.device.manufacturer);
  AddString_(object, "platform", session.device.platform);
  AddString_(object, "session_id", session.sessionId);
  AddInteger_(object, "session_num", session.sessionNum);
  if (!session.build.empty()) AddString_(object, "build", session.build);
  switch (fields.category) {
    case EventFields::Category::User: AddString_(object, "category", "user"); break;
    case EventFields::Category::SessionEnd:
      AddString_(object, "category", "session_end");
      AddInteger_(object, "length", fields.length);
      break;
    case EventFields::Category::Design:
      AddString_(object, "category", "design");
      AddString_(object, "event_id", fields.eventId);
      break;
    case EventFields::Category::Error:
      AddString_(object, "category", "error");
      AddString_(object, "severity", severityName(fields.severity));
      // Cleaning keeps the length, so a message that passed the size check in addErrorEvent still
      // fits.
      AddString_(object, "message", toValidUtf8(fields.message));
      break;
  }
  return Print_(object);
}

std::string buildInitJson(const SessionAnnotations& session) {
  Files::JsonDocument body(cJSON_CreateObject());
  AddString_(body.get(), "platform", session.device.platform);
  AddString_(body.get(), "os_version", session.device.osVersion);
  AddString_(body.get(), "sdk_version", SDK_VERSION);
  return Print_(body.get());
}

std::string newSessionId() {
  // One generator per thread lets concurrent callers draw without a lock.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t value = generator();
    // Each 64-bit draw fills eight bytes, lowest byte first, so two draws fill all 16.
    for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(value >> (8 * j));
  }
  // The high half of byte 6 is the UUID version: 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 are the variant, binary 10: 0xFF becomes 0xBF, so this group starts
  // with 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char* const digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace Analytics
