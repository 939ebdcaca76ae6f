#pragma once
// The game resource web APIs: the data they deliver (GameResInfo with its
// ZipFileInfo packages), the request helper every call goes through, and the
// reply parsers of the check-update, decoration, game authorisation and map
// version services with their log lines.
//
// Replies are JSON objects; members are looked up without regard to ASCII
// case (first match); a number member reads as its integer value (true as 1,
// false, null and other types as 0); a string member that is not a string
// counts as missing. Every parser either succeeds or logs the first missing
// member and returns false.
//
// The parsers are plain functions on a GameResInfoVector, called on the
// launcher core's worker thread during the check.

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/jsondocument.h"
#include "net/httpsession.h"
#include "net/retrypolicy.h"

struct ZipFileInfo {
  int fileCount = 0;
  int fileSize = 0;
  std::string hash;
  std::string url;
  bool downloaded = false;
};

struct GameResInfo {
  bool needUpdate = false;
  std::int64_t resVersion = 0;
  std::string resourceType;
  // Keyed by URL; one package per URL.
  std::unordered_map<std::string, ZipFileInfo> updates;
};

using GameResInfoVector = std::vector<GameResInfo>;

namespace GameResApi {

// Paces the tries of the web API checks: the waits between them come from
// the retry policy (spread, growing, capped), and a reply's Retry-After (on
// any status) is honoured up to the policy's limit. One per stage, used by
// the worker thread only.
class RetryPacing {
 public:
  explicit RetryPacing(Net::RetryPolicy policy = {});

  // Remembers what the reply asks of the next try; an unusable Retry-After
  // is logged and ignored.
  void noteReply(const Net::HttpResponse& reply);

  // Calls check up to attempts times until it returns true, waiting as the
  // policy says after each false result (no wait after the last). A server
  // that asks for a longer wait than the policy allows ends the tries at
  // once. Whether one call succeeded.
  bool retryUntilSuccess(int attempts, const std::function<bool()>& check);

 private:
  Net::RetryPolicy m_policy;
  Net::RetryJitter m_jitter;
  Net::RetryAfter m_retryAfter;
};

}  // namespace GameResApi

namespace GameResApi {

// Null when the text is not JSON.
Files::JsonDocument parseJson(const std::string& text);

// Time-outs of every web API request.
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds TOTAL_TIMEOUT{18000};

// The largest reply body kept; the services answer in a few KiB.
inline constexpr std::size_t MAX_REPLY_BYTES = 4 * 1024 * 1024;

// One GET with the query parameters and headers in the given order, the
// time-outs above and TLS verification. A body larger than MAX_REPLY_BYTES is
// refused with an ERROR line and arrives empty, so callers take their path
// for a reply that is not JSON. The reply is noted in pacing when one is
// given. Blocking.
Net::HttpResponse get(const std::string& url, const Net::NameValueList& parameters, const Net::NameValueList& headers,
                      RetryPacing* pacing = nullptr);

// text for a log line: the values of members named "token" or "signature"
// (any letter case, anywhere) and every occurrence of secret are replaced by
// "***". Works on text that is not valid JSON too.
std::string maskSecrets(const std::string& text, const std::string& secret);

// The check-update reply. Appends one entry per item of "data"; the zips of
// an item go to the entry just appended for it. Logs and returns false at
// the first missing member; the entries appended until then stay (the
// caller decides whether to keep them).
bool parseCheckGameResReturn(const cJSON* root, GameResInfoVector& infos);
// One item of "data".
bool parseGameResInfo(const cJSON* item, GameResInfoVector& infos);
// Stores one zip item in the updates of entry infoIndex (replacing one with
// the same URL).
bool parseZipFileInfo(const cJSON* item, unsigned infoIndex, unsigned zipIndex, GameResInfoVector& infos);

// The decoration reply: appends one "DECORATION" entry (with its single zip
// when an update is needed). needUpdate tells whether the entry needs one.
bool parseDecorationReturn(const cJSON* root, GameResInfoVector& infos, bool& needUpdate);

struct GameAuth {
  std::string token;
  std::string dispUrl;
  std::int64_t region = 0;
  std::int64_t timestamp = 0;
  std::string signature;
};
// The game authorisation reply; all five members are required.
bool parseGameAuthReturn(const cJSON* root, GameAuth& auth);

// Whether the access token may be sent to dispUrl, the address an
// authorisation reply names: only over HTTP(S), and only over HTTPS when the
// API host webHost is reached over HTTPS. Schemes compare without regard to
// letter case.
bool isDispUrlAllowed(const std::string& webHost, const std::string& dispUrl);

// The map version reply: "resVersion" and "durl" of "data". A negative
// version is refused like a missing one.
bool parseGameMapReturn(const cJSON* root, std::int64_t& remoteVersion, std::string& downloadUrl);

}  // namespace GameResApi
