#pragma once
// The events of the collector protocol (version 2): what the collector
// accepts, and the JSON object of one event with the shared annotations of
// its session.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Analytics {

// The collector refuses longer error messages and drops the event.
inline constexpr std::size_t MAX_ERROR_MESSAGE_LENGTH = 8192;

enum class ErrorSeverity { Debug, Info, Warning, Error, Critical };

// "debug", "info", "warning", "error", "critical".
const char* severityName(ErrorSeverity severity);

// One to five parts joined by ":", each 1 to 64 characters from letters,
// digits, blank and - _ . ( ) ! ?
bool isValidDesignEventId(std::string_view eventId);

// The text with every NUL byte and every byte that does not belong to a
// well-formed UTF-8 sequence replaced by "?": the collector rejects a body
// that is not UTF-8, and a log file may hold text in another code page.
std::string toValidUtf8(std::string_view text);

// message + separator + as much of the END of attachment as fits, so that the
// result has at most limit bytes (hence at most limit characters) and is valid
// UTF-8. When message and separator alone are too long, the message is cut
// and nothing of the attachment is kept.
std::string composeWithTail(std::string_view message, std::string_view separator, std::string_view attachment,
                            std::size_t limit);

// What one event is, apart from the session's shared annotations.
struct EventFields {
  enum class Category { User, SessionEnd, Design, Error };
  Category category = Category::Design;
  std::string eventId;                               // Design
  ErrorSeverity severity = ErrorSeverity::Critical;  // Error
  std::string message;                               // Error
  std::int64_t length = 0;                           // SessionEnd: seconds
  std::int64_t createdAt = 0;                        // local Unix time of the call
};

// Device description sent with every event.
struct DeviceInfo {
  std::string platform;      // "windows", "linux", ...
  std::string osVersion;     // platform, blank, version: "windows 10.0.19045"
  std::string manufacturer;  // "unknown" when not known
  std::string device;        // "unknown" when not known
};

// The annotations every event of one session carries.
struct SessionAnnotations {
  std::string userId;
  std::string build;  // left out when empty
  std::string sessionId;
  std::int64_t sessionNum = 1;
  DeviceInfo device;
};

// The collector's name for SDKs that speak the REST API directly.
inline constexpr const char* SDK_VERSION = "rest api v2";

// The event as one JSON object (unformatted text); client_ts is
// fields.createdAt + clockOffset.
std::string buildEventJson(const SessionAnnotations& session, const EventFields& fields, std::int64_t clockOffset);

// The body of the init request: the documented "platform", "os_version" and
// "sdk_version".
std::string buildInitJson(const SessionAnnotations& session);

// A random (version 4) UUID in lower case, as the collector wants session ids.
std::string newSessionId();

}  // namespace Analytics
