#pragma once
// What a signature binds besides the bytes: its trusted comment is a
// blank-separated list of key=value tokens,
//   file=<the file's name>  version=<n>  expires=<YYYY-MM-DDTHH:MM:SSZ>
// "file" names the file the signature was made for (the last segment of its
// URL path), "version" the package's version (version documents have none),
// "expires" the UTC time after which the signature no longer counts. Unknown
// tokens, and tokens without "=", are ignored; the first of a repeated key
// counts. Thread-safe, never throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Trust {

struct TrustedComment {
  std::optional<std::string> file;
  std::optional<std::uint64_t> version;
  // Seconds since 1970 (UTC).
  std::optional<std::int64_t> expires;
};

// Nothing, with the reason in *reason when given, when a known key has a
// malformed value: an empty file name, a version that is not a decimal
// number below 2^64, an expiry that is not a valid time of the form above.
std::optional<TrustedComment> parseTrustedComment(std::string_view text, std::string* reason = nullptr);

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970, and back.
std::optional<std::int64_t> parseUtcTime(std::string_view text);
std::string utcTimeText(std::int64_t secondsSinceEpoch);

// The comment text for a file, version (nothing for a document) and expiry.
std::string trustedCommentText(std::string_view fileName, std::optional<std::uint64_t> version = std::nullopt,
                               std::optional<std::int64_t> expires = std::nullopt);

}  // namespace Trust
