/*
 * Fetches replies from the game web APIs and turns their JSON into resource entries, authorisation
 * data or a map version. The body from get() goes through parseJson, and the matching parser then
 * unwraps the common envelope and copies numbers and strings into the caller's objects, so the
 * results do not depend on the JSON tree. Parsers append or assign as they read, so output can be
 * partly filled when one returns false. For a server's requested wait to count, the check run by
 * retryUntilSuccess must hand that same RetryPacing to get(), which records the header there
 * between tries.
 */
#include "update/gameresapi.h"

#include <cctype>
#include <climits>
#include <thread>

#include "log/log.h"
#include "platform/clock.h"
#include "settings/launcherdefine.h"

namespace GameResApi {

RetryPacing::RetryPacing(Net::RetryPolicy policy) : m_policy(policy) {}

// Retry-After holds either a number of seconds or an HTTP date; the current time is passed so that
// a date can be turned into a wait. Each reply overwrites the one before, so after several
// requests in one try the last reply decides.
void RetryPacing::noteReply(const Net::HttpResponse& reply) {
  m_retryAfter = Net::parseRetryAfter(reply.header("Retry-After"), Platform::systemSeconds());
  if (m_retryAfter.kind == Net::RetryAfter::Kind::Invalid) {
    LOG_WARNING("web API: %s ignored, the usual back-off applies", m_retryAfter.problem.c_str());
  }
}

// Blocks the calling thread during the waits. With attempts at 0 or below the loop is not entered:
// check is not called and the result is false.
bool RetryPacing::retryUntilSuccess(int attempts, const std::function<bool()>& check) {
  // The limit is set on a copy, so attempts applies to this call and m_policy stays as
  // constructed.
  Net::RetryPolicy policy = m_policy;
  policy.maxAttempts = attempts;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // Cleared before each try, so that a try which fails without noting a reply does not inherit
    // the wait asked for by an earlier one.
    m_retryAfter = {};
    if (check()) return true;
    const Net::RetryPolicy::Decision decision = policy.next(attempt, m_jitter(), m_retryAfter);
    // Tested before decision.retry so that this ending gets its own log line. The delays are in
    // milliseconds and the division drops the remainder: 90500 is logged as 90 s.
    if (decision.serverWaitTooLong) {
      LOG_WARNING("web API: the server asks to wait %lld s, longer than %lld s; no further try",
                  static_cast<long long>(m_retryAfter.delay.count() / 1000),
                  static_cast<long long>(policy.retryAfterCap.count() / 1000));
      return false;
    }
    if (!decision.retry) break;
    LOG_INFO("web API: try %d of %d failed, next in %lld ms", attempt, attempts,
             static_cast<long long>(decision.wait.count()));
    std::this_thread::sleep_for(decision.wait);
  }
  return false;
}

}  // namespace GameResApi

namespace GameResApi {

namespace {

// Passing null through lets callers look up members of a missing object without a check of their
// own; the result is simply another missing member.
const cJSON* Member_(const cJSON* object, const char* name) {
  return object == nullptr ? nullptr : cJSON_GetObjectItem(object, name);
}

// Integer value of a present member: numbers truncated to int, true as 1,
// anything else 0.
int IntValue_(const cJSON* item) {
  // cJSON has already cut the fraction and limited the value to the range of int, so 2.9 gives 2.
  // A null item fails both tests and gives 0.
  if (cJSON_IsNumber(item)) return item->valueint;
  if (cJSON_IsTrue(item)) return 1;
  return 0;
}

// A version as the version files record it: a whole number from 0 to the
// largest int. A negative or larger one would be recorded wrapped or cut
// and make every later check ask for the wrong version.
bool IsUsableVersion_(const cJSON* item) {
  if (!cJSON_IsNumber(item)) return true;  // read as 0 or 1, like any other number member
  // Compares the double, because valueint is already limited to int and would hide an overflow:
  // 2147483647 passes, while 2147483648 and -1 are refused.
  return item->valuedouble >= 0 && item->valuedouble <= static_cast<double>(INT_MAX);
}

// The string value, or null when the member is missing or not a string.
const char* StringMember_(const cJSON* object, const char* name) {
  const cJSON* item = Member_(object, name);
  // The pointer refers to memory of the JSON tree, so it must be copied before the document is
  // destroyed.
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// What the JSON reader skips between tokens: every control character and the
// blank, not only the whitespace JSON names, so a value is found wherever the
// reader finds it.
bool IsJsonBlank_(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// The log lines of one service for a reply envelope it refuses; the code is
// logged between codeBefore and codeAfter.
struct EnvelopeTexts {
  const char* codeMissing;
  const char* codeBefore;
  const char* codeAfter;
  const char* dataMissing;
};

// Every service wraps its answer alike: {"code": 1, "data": ...}. The "data"
// member of an envelope whose code is 1, else null after an ERROR line.
const cJSON* EnvelopeData_(const cJSON* root, const EnvelopeTexts& texts) {
  const cJSON* code = Member_(root, "code");
  if (code == nullptr) {
    LOG_ERROR("%s", texts.codeMissing);
    return nullptr;
  }
  // Goes through IntValue_, so true passes as 1, while the string "1" reads as 0 and is refused.
  if (IntValue_(code) != 1) {
    LOG_ERROR("%s%d%s", texts.codeBefore, IntValue_(code), texts.codeAfter);
    return nullptr;
  }
  const cJSON* data = Member_(root, "data");
  // A "data" member holding JSON null is still an item and is returned; only an absent member
  // gives a null pointer here.
  if (data == nullptr) LOG_ERROR("%s", texts.dataMissing);
  return data;
}

// Compares from position at, just after an opening quote. The text is lowered but name is not, so
// name must be given in lower case.
bool NameIs_(const std::string& text, std::size_t at, const char* name) {
  std::size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (at + i >= text.size() ||
        std::tolower(static_cast<unsigned char>(text[at + i])) != static_cast<unsigned char>(name[i])) {
      return false;
    }
  }
  // Requiring the closing quote makes this a match of the whole name: "Token" matches token,
  // "tokenId" does not.
  return at + i < text.size() && text[at + i] == '"';
}

}  // namespace

Files::JsonDocument parseJson(const std::string& text) {
  return Files::JsonDocument(cJSON_ParseWithLength(text.data(), text.size()));
}

Net::HttpResponse get(const std::string& url, const Net::NameValueList& parameters, const Net::NameValueList& headers,
                      RetryPacing* pacing) {
  Net::HttpRequest request;
  request.url = url;
  request.parameters = parameters;
  request.headers = headers;
  request.connectTimeout = CONNECT_TIMEOUT;
  request.timeout = TOTAL_TIMEOUT;
  std::string body;
  bool tooLarge = false;
  // Bytes beyond the bound are received (the time-out still ends the
  // transfer) but not kept.
  request.onWrite = [&body, &tooLarge](const char* data, std::size_t size) {
    // The body never grows past the bound, so the subtraction cannot wrap. With 4194000 bytes
    // held, a chunk of 304 still fits into 4194304 and one of 305 causes the refusal.
    if (!tooLarge && size <= MAX_REPLY_BYTES - body.size()) {
      body.append(data, size);
    } else if (!tooLarge) {
      tooLarge = true;
      body.clear();
      // clear() alone may keep the capacity, and the rest of the transfer can still take a while.
      body.shrink_to_fit();
    }
    return size;
  };
  Net::HttpSession session;
  Net::HttpResponse response = session.get(request);
  if (tooLarge) {
    LOG_ERROR("reply of more than %zu bytes refused: %s", MAX_REPLY_BYTES, url.c_str());
  }
  // The chunks were collected in the local string, so the response gets its body here; after a
  // refusal that string is empty.
  response.body = std::move(body);
  // Status and headers survive a refused body, so Retry-After is noted in that case too.
  if (pacing != nullptr) pacing->noteReply(response);
  return response;
}

// Scans the characters once instead of parsing, which is why cut or broken JSON works. The name
// and spacing are kept: {"Token" : "ab","x":1} becomes {"Token" : "***","x":1}. A second pass then
// looks for secret in the result, which covers places outside the named members.
std::string maskSecrets(const std::string& text, const std::string& secret) {
  std::string masked;
  masked.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char* name = nullptr;
    if (text[i] == '"') {
      if (NameIs_(text, i + 1, "token")) name = "token";
      if (NameIs_(text, i + 1, "signature")) name = "signature";
    }
    if (name == nullptr) {
      masked += text[i++];
      continue;
    }
    // Copy the quoted name, the blanks and the colon, then replace the value.
    std::size_t j = i + 1 + std::string(name).size() + 1;
    while (j < text.size() && IsJsonBlank_(text[j])) ++j;
    // Without a colon the quoted word is itself a value, as in "type":"token". It is copied
    // unchanged and the scan goes on behind it.
    if (j >= text.size() || text[j] != ':') {
      masked.append(text, i, j - i);
      i = j;
      continue;
    }
    ++j;
    while (j < text.size() && IsJsonBlank_(text[j])) ++j;
    masked.append(text, i, j - i);
    if (j < text.size() && text[j] == '"') {
      // A backslash is skipped together with the character after it, so an escaped quote does not
      // end the value early and leave its tail in the log.
      ++j;
      while (j < text.size() && text[j] != '"') j += (text[j] == '\\') ? 2 : 1;
      ++j;
    } else {
      // A value without quotes, such as a number, runs up to the next comma, closing bracket or
      // blank; that delimiter is left for the main loop to copy.
      while (j < text.size() && text[j] != ',' && text[j] != '}' && text[j] != ']' && !IsJsonBlank_(text[j])) {
        ++j;
      }
    }
    masked += "\"***\"";
    // In a text cut off inside a string, j can pass the end, by the step over the closing quote or
    // over an escaped character; the limit keeps i a valid position.
    i = std::min(j, text.size());
  }
  // An empty secret would be found at every position and the loop would insert asterisks without
  // end. Going on at at + 3 steps over the replacement, so a secret made of asterisks cannot match
  // its own mask.
  if (!secret.empty()) {
    for (std::size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 3)) {
      masked.replace(at, secret.size(), "***");
    }
  }
  return masked;
}

// Stops at the first item that is refused. An empty "data" array succeeds and appends nothing.
bool parseCheckGameResReturn(const cJSON* root, GameResInfoVector& infos) {
  const cJSON* data =
      EnvelopeData_(root, {"checkGameResVersion fail, codeJson null", "checkGameResVersion fail, body response code[",
                           "]", "checkGameResVersion fail, dataJson null"});
  if (data == nullptr) return false;
  // Walked item by item: looking items up by index takes time growing with
  // the square of the reply's size.
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, data) {
    if (!parseGameResInfo(item, infos)) return false;
  }
  return true;
}

bool parseGameResInfo(const cJSON* item, GameResInfoVector& infos) {
  const cJSON* needUpdate = Member_(item, "needUpdate");
  if (needUpdate == nullptr) {
    LOG_ERROR("checkGameResVersion fail, needUpdateJson null");
    return false;
  }
  if (IntValue_(needUpdate) == 0) {
    // An item that needs no update still takes a place, so entries keep the order and number of
    // the items in "data". Its resourceType stays empty.
    infos.push_back(GameResInfo{});
    return true;
  }
  const cJSON* resVersion = Member_(item, "resVersion");
  if (resVersion == nullptr) {
    LOG_ERROR("checkGameResVersion fail, resVersionJson null");
    return false;
  }
  if (!IsUsableVersion_(resVersion)) {
    LOG_ERROR("checkGameResVersion fail, resVersion out of range: %.0f", resVersion->valuedouble);
    return false;
  }
  const char* resourceType = StringMember_(item, "resourceType");
  if (resourceType == nullptr) {
    LOG_ERROR("checkGameResVersion fail, resourceType null");
    return false;
  }
  GameResInfo info;
  info.needUpdate = true;
  info.resVersion = IntValue_(resVersion);
  info.resourceType = resourceType;
  // Appended before the zips are read, because parseZipFileInfo finds its entry by index. If a zip
  // is refused, the entry stays with the zips stored up to then.
  infos.push_back(std::move(info));
  // The zips belong to the entry just appended, wherever the list started.
  const unsigned entryIndex = static_cast<unsigned>(infos.size() - 1);
  LOG_INFO("m_gameResInfoVector[%u], needUpdate=%s, resVersion=%d, resType=%s", entryIndex, "true",
           static_cast<int>(infos.back().resVersion), resourceType);
  const cJSON* updates = Member_(item, "updates");
  if (updates == nullptr) {
    LOG_ERROR("checkGameResVersion fail, updatesArrayJson null");
    return false;
  }
  unsigned zipIndex = 0;
  const cJSON* zip = nullptr;
  cJSON_ArrayForEach(zip, updates) {
    // zipIndex serves the log lines only; an empty "updates" array is accepted and leaves an entry
    // without packages.
    if (!parseZipFileInfo(zip, entryIndex, zipIndex++, infos)) return false;
  }
  return true;
}

// Looks up all four members before storing anything, so a refused zip leaves the entry's updates
// untouched. Used for the items of "updates" and for the decoration reply, whose "data" object is
// itself the zip.
bool parseZipFileInfo(const cJSON* item, unsigned infoIndex, unsigned zipIndex, GameResInfoVector& infos) {
  if (item == nullptr) {
    LOG_ERROR("checkGameResVersion fail, updatesArrayJson[%u] null", zipIndex);
    return false;
  }
  const cJSON* fileCount = Member_(item, "fileCount");
  if (fileCount == nullptr) {
    LOG_ERROR("checkGameResVersion fail, updatesArrayJson[%u].fileCountJson null", zipIndex);
    return false;
  }
  const cJSON* fileSize = Member_(item, "fileSize");
  if (fileSize == nullptr) {
    LOG_ERROR("checkGameResVersion fail, updatesArrayJson[%u].fileSizeJson null", zipIndex);
    return false;
  }
  const char* hash = StringMember_(item, "hash");
  if (hash == nullptr) {
    LOG_ERROR("checkGameResVersion fail, updatesArrayJson[%u].hashJson null", zipIndex);
    return false;
  }
  const char* url = StringMember_(item, "url");
  if (url == nullptr) {
    LOG_ERROR("checkGameResVersion fail, updatesArrayJson[%u].urlJson null", zipIndex);
    return false;
  }
  // Guards the indexing below and returns without a log line. The callers here pass the index of
  // the entry they have just appended.
  if (infoIndex >= infos.size()) return false;
  ZipFileInfo zip;
  zip.fileCount = IntValue_(fileCount);
  zip.fileSize = IntValue_(fileSize);
  zip.hash = hash;
  zip.url = url;
  // A repeated URL replaces the whole record, so the later item's hash and sizes count.
  infos[infoIndex].updates[zip.url] = zip;
  LOG_INFO("m_gameResInfoVector[%u].updates[%u], url=%s", infoIndex, zipIndex, url);
  return true;
}

// needUpdate is cleared first and set only after the zip is stored, so true means a complete
// entry. When the zip is refused, the entry remains in infos although needUpdate is false.
bool parseDecorationReturn(const cJSON* root, GameResInfoVector& infos, bool& needUpdate) {
  needUpdate = false;
  const cJSON* data = EnvelopeData_(
      root, {"checkDecorationResVersion fail, codeJson null", "checkDecorationResVersion fail, body response code[",
             "]", "checkDecorationResVersion fail, dataJson null"});
  if (data == nullptr) return false;
  GameResInfo info;
  info.resourceType = Settings::RES_TYPE_DECORATION;
  const cJSON* needUpdateJson = Member_(data, "needUpdate");
  if (needUpdateJson == nullptr) {
    LOG_ERROR("checkDecorationResVersion fail, needUpdateJson null");
    return false;
  }
  if (IntValue_(needUpdateJson) == 0) {
    // Unlike an up-to-date item of the check-update reply, this entry carries its resource type.
    infos.push_back(std::move(info));
    return true;
  }
  const cJSON* version = Member_(data, "version");
  if (version == nullptr) {
    LOG_ERROR("checkDecorationResVersion fail, resVersionJson null");
    return false;
  }
  if (!IsUsableVersion_(version)) {
    LOG_ERROR("checkDecorationResVersion fail, version out of range: %.0f", version->valuedouble);
    return false;
  }
  info.resVersion = IntValue_(version);
  info.needUpdate = true;
  infos.push_back(std::move(info));
  const unsigned entryIndex = static_cast<unsigned>(infos.size() - 1);
  LOG_INFO("m_gameResInfoVector[%u], needUpdate=%s, resVersion=%d, resType=%s", entryIndex, "true",
           static_cast<int>(infos.back().resVersion), Settings::RES_TYPE_DECORATION.c_str());
  if (!parseZipFileInfo(data, entryIndex, 0, infos)) return false;
  needUpdate = true;
  return true;
}

// Fills auth member by member in the order of the checks. After false it may hold a new token
// beside old or default values, so use it only on true.
bool parseGameAuthReturn(const cJSON* root, GameAuth& auth) {
  const cJSON* data = EnvelopeData_(root, {"requestGameAuth: codeJson null", "requestGameAuth: body response code ", "",
                                           "requestGameAuth response: data is null"});
  if (data == nullptr) return false;
  const char* token = StringMember_(data, "token");
  if (token == nullptr) {
    LOG_ERROR("requestGameAuth response: token is null");
    return false;
  }
  auth.token = token;
  const char* dispUrl = StringMember_(data, "dispUrl");
  if (dispUrl == nullptr) {
    LOG_ERROR("requestGameAuth response: dispUrl is null");
    return false;
  }
  auth.dispUrl = dispUrl;
  const cJSON* region = Member_(data, "region");
  if (region == nullptr) {
    LOG_ERROR("requestGameAuth response: region is null");
    return false;
  }
  auth.region = IntValue_(region);
  const cJSON* timestamp = Member_(data, "timestamp");
  if (timestamp == nullptr) {
    LOG_ERROR("requestGameAuth response: timestamp is null");
    return false;
  }
  auth.timestamp = IntValue_(timestamp);
  const char* signature = StringMember_(data, "signature");
  if (signature == nullptr) {
    LOG_ERROR("requestGameAuth response: signature is null");
    return false;
  }
  auth.signature = signature;
  return true;
}

bool isDispUrlAllowed(const std::string& webHost, const std::string& dispUrl) {
  const auto hasScheme = [](const std::string& url, const std::string& scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      // Only the url side is lowered, so the scheme arguments must be written in lower case.
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
  };
  if (hasScheme(dispUrl, "https://")) return true;
  return hasScheme(dispUrl, "http://") && !hasScheme(webHost, "https://");
}

bool parseGameMapReturn(const cJSON* root, std::int64_t& remoteVersion, std::string& downloadUrl) {
  const cJSON* data = EnvelopeData_(
      root, {"requestRemoteGameMapVersion: codeJson null", "requestRemoteGameMapVersion: body response code[", "]",
             "requestRemoteGameMapVersion response: data is null"});
  if (data == nullptr) return false;
  const cJSON* resVersion = Member_(data, "resVersion");
  if (resVersion == nullptr) {
    LOG_ERROR("requestRemoteGameMapVersion response: resVersion is null");
    return false;
  }
  if (!IsUsableVersion_(resVersion)) {
    LOG_ERROR("requestRemoteGameMapVersion response: resVersion out of range: %.0f", resVersion->valuedouble);
    return false;
  }
  // Assigned before "durl" is checked, so remoteVersion can have changed even when the result is
  // false; downloadUrl changes only on success.
  remoteVersion = IntValue_(resVersion);
  const char* durl = StringMember_(data, "durl");
  if (durl == nullptr) {
    LOG_ERROR("requestRemoteGameMapVersion response: durl is null");
    return false;
  }
  downloadUrl = durl;
  return true;
}

}  // namespace GameResApi
