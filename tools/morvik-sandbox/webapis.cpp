// The fake web APIs (check-update, decoration, game authorisation) and the
// map version service, with the header checks the real ones make and the
// scenario's faults.

#include <cjson/cJSON.h>

#include <ctime>
#include <regex>

#include "packagewriter.h"
#include "replies.h"
#include "sandboxserver.h"

namespace sandbox {

namespace {

// Accepts 1 to 20 digits that are not all zero: "007" passes, while "000", "12a" and a 21-digit
// number do not. regex_match tests the whole string, so the pattern needs no anchors.
bool DecimalUserId_(const std::string& text) {
  static const std::regex digits(R"([0-9]{1,20})");
  return std::regex_match(text, digits) && text.find_first_not_of('0') != std::string::npos;
}

// Tests presence only, so "name=" with an empty value passes. On false the 400 reply, naming the
// first missing parameter, is already filled in and the handler just returns.
bool RequireParams_(const httplib::Request& request, httplib::Response& response,
                    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (!request.has_param(name)) {
      errorReply(response, 400, std::string("missing query parameter ") + name);
      return false;
    }
  }
  return true;
}

// Never fails: text that does not start with a number gives 0, and "12abc" gives 12. A garbled
// version therefore counts as version 0 in the update checks.
int IntParam_(const httplib::Request& request, const char* name) {
  return static_cast<int>(std::strtol(request.get_param_value(name).c_str(), nullptr, 10));
}

}  // namespace

// True means the response is complete and the handler must stop. The handlers call it with m_mutex
// held and after their request checks, so a bad request still gets its 400 or 401 while a fault is
// on. If several faults are set, the first one tested here wins.
bool SandboxServer::ApiFault_(httplib::Response& response) {
  if (Has_("api-error")) {
    errorReply(response, 500, "server failure (scenario)");
    return true;
  }
  if (Has_("api-malformed")) {
    // Status 200 with a body that is not JSON, so the client fails at parsing and not at the HTTP
    // status.
    reply(response, 200, "<html>502 bad gateway</html>");
    return true;
  }
  if (Has_("api-bad-code")) {
    // Well-formed JSON this time; only the code differs from the 1 that the successful replies
    // carry.
    reply(response, 200, "{\"code\":0,\"msg\":\"failure (scenario)\",\"data\":null}");
    return true;
  }
  return false;
}

// The userId is checked for form only. On false the 401 reply is already filled in.
bool SandboxServer::CheckUser_(const httplib::Request& request, httplib::Response& response, bool needToken) {
  if (!DecimalUserId_(request.get_header_value("userId"))) {
    errorReply(response, 401, "missing or malformed userId header");
    return false;
  }
  if (needToken) {
    const std::string token = request.get_header_value("Access-Token");
    // With no token configured, any non-empty one is accepted; otherwise it must be equal.
    if (token.empty() || (!m_options.token.empty() && token != m_options.token)) {
      errorReply(response, 401, "missing or wrong Access-Token header");
      return false;
    }
  }
  return true;
}

// Remembers size and MD5 by path, so a zip is read and hashed once while its entry lasts. Changed
// bytes under the same path are not noticed here. The handlers that get here hold m_mutex, which
// also covers m_zipDigests.
std::string SandboxServer::ZipDigest_(const std::filesystem::path& zip, std::size_t& size) {
  const auto known = m_zipDigests.find(zip);
  if (known != m_zipDigests.end()) {
    size = known->second.first;
    return known->second.second;
  }
  const std::shared_ptr<const std::string> bytes = Content_(zip);
  size = bytes ? bytes->size() : 0;
  std::string digest = md5Hex(bytes ? *bytes : std::string());
  // A zip that could not be read yields size 0 and the digest of no bytes, but is not remembered,
  // so a later call tries again.
  if (bytes) m_zipDigests[zip] = {size, digest};
  return digest;
}

// Returns JSON text, not a node; callers parse it again to get a node of their own that they can
// attach to their reply. fileCount is taken from the caller and not checked against the zip.
std::string SandboxServer::ZipItem_(const std::filesystem::path& zip, const std::string& url, int fileCount) {
  std::size_t size = 0;
  const std::string digest = ZipDigest_(zip, size);
  Files::JsonDocument item = newJsonObject();
  cJSON_AddNumberToObject(item.get(), "fileCount", fileCount);
  cJSON_AddNumberToObject(item.get(), "fileSize", static_cast<double>(size));
  cJSON_AddStringToObject(item.get(), "hash", digest.c_str());
  // The query goes on the advertised URL only; the file path that is hashed stays as it was.
  cJSON_AddStringToObject(item.get(), "url", (url + (Has_("query-urls") ? "?sig=sandbox&t=1" : "")).c_str());
  return printJson(item.get());
}

// Answers with two entries in data, the common package first and the game package second. Each is
// decided on its own, so one may need an update while the other does not.
void SandboxServer::CheckUpdate_(const httplib::Request& request, httplib::Response& response) {
  if (!RequireParams_(request, response,
                      {"commonResVersion", "engineType", "engineVersion", "gameResVersion", "gameType"}) ||
      !CheckUser_(request, response, false)) {
    return;
  }
  const std::string engineType = request.get_param_value("engineType");
  const std::string gameType = request.get_param_value("gameType");
  // gameType becomes part of a file path and a URL below, so it has to pass before anything is
  // built from it.
  if ((engineType != "v1" && engineType != "v2") || !safeGameType(gameType)) {
    return errorReply(response, 400, "bad engineType or gameType");
  }
  // Held until the reply is built, so versions, scenario switches and package files are read under
  // one lock.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ApiFault_(response)) return;
  if (Has_("check-update-error")) return errorReply(response, 500, "check-update failure (scenario)");
  // Has to come before ZipItem_, which does not fail on an unreadable zip but describes it with
  // size 0.
  if (!EnsureGamePackages_(gameType)) return errorReply(response, 500, "cannot make the game packages");
  const Versions v = Versions_();
  const std::string base = ResourceBase_();

  Files::JsonDocument doc = newJsonObject();
  cJSON_AddNumberToObject(doc.get(), "code", 1);
  cJSON_AddStringToObject(doc.get(), "msg", "success");
  cJSON* data = cJSON_AddArrayToObject(doc.get(), "data");

  const bool v2 = engineType == "v2";
  const std::string commonType = v2 ? "ENGINE_COMMON_V2" : "ENGINE_COMMON_V1";
  const int common = v2 ? v.commonV2 : v.commonV1;
  cJSON* commonEntry = cJSON_CreateObject();
  // Once attached, the entry belongs to the document and is released with it; the pointer stays
  // usable for filling it in.
  cJSON_AddItemToArray(data, commonEntry);
  // Only an older client is offered the package: with common at 5, a client at 4 gets the zip
  // ending in "_5.zip", and one at 5 or 6 gets needUpdate false.
  if (IntParam_(request, "commonResVersion") < common) {
    const std::string stem = commonType + "_" + std::to_string(common);
    cJSON_AddBoolToObject(commonEntry, "needUpdate", true);
    cJSON_AddNumberToObject(commonEntry, "resVersion", common);
    cJSON_AddStringToObject(commonEntry, "resourceType", commonType.c_str());
    cJSON* updates = cJSON_AddArrayToObject(commonEntry, "updates");
    cJSON_AddItemToArray(updates, cJSON_Parse(ZipItem_(m_options.root / "res" / "common" / (stem + ".zip"),
                                                       base + "/common/" + stem + ".zip", 1)
                                                  .c_str()));
  } else {
    cJSON_AddBoolToObject(commonEntry, "needUpdate", false);
  }

  cJSON* gameEntry = cJSON_CreateObject();
  cJSON_AddItemToArray(data, gameEntry);
  if (IntParam_(request, "gameResVersion") < v.game) {
    // Changes only the reported resourceType; the zips and their URLs stay the same.
    const std::string type = Has_("mobile-editor") ? "ENGINE_COMMON_V2_MOBILE_EDITOR_GAME" : "GAME";
    cJSON_AddBoolToObject(gameEntry, "needUpdate", true);
    cJSON_AddNumberToObject(gameEntry, "resVersion", v.game);
    cJSON_AddStringToObject(gameEntry, "resourceType", type.c_str());
    cJSON* updates = cJSON_AddArrayToObject(gameEntry, "updates");
    std::vector<std::string> stems = {"game_" + std::to_string(v.game)};
    // Adds a second item to the same updates array: for version 7, game_7.zip and then
    // game_7_part2.zip, both under the one resVersion.
    if (Has_("multi-zip")) stems.push_back("game_" + std::to_string(v.game) + "_part2");
    for (const std::string& stem : stems) {
      cJSON_AddItemToArray(updates, cJSON_Parse(ZipItem_(m_options.root / "res" / "game" / gameType / (stem + ".zip"),
                                                         base + "/game/" + gameType + "/" + stem + ".zip", 1)
                                                    .c_str()));
    }
  } else {
    cJSON_AddBoolToObject(gameEntry, "needUpdate", false);
  }
  reply(response, 200, printJson(doc.get()));
}

// Unlike the update check, data is a single object here, and a token is required.
void SandboxServer::Decoration_(const httplib::Request& request, httplib::Response& response) {
  if (!RequireParams_(request, response, {"resVersion", "engineVersion"}) || !CheckUser_(request, response, true))
    return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ApiFault_(response)) return;
  if (Has_("decoration-404")) return errorReply(response, 404, "decoration service not found (scenario)");
  const Versions v = Versions_();
  Files::JsonDocument doc = newJsonObject();
  cJSON_AddNumberToObject(doc.get(), "code", 1);
  cJSON* data = nullptr;
  if (IntParam_(request, "resVersion") < v.decoration) {
    const std::string stem = "decoration_" + std::to_string(v.decoration);
    // The zip item itself serves as data, so its url, hash, fileSize and fileCount sit beside
    // needUpdate and version with no updates array between.
    data = cJSON_Parse(ZipItem_(m_options.root / "res" / "decoration" / (stem + ".zip"),
                                ResourceBase_() + "/decoration/" + stem + ".zip", 2)
                           .c_str());
    cJSON_AddBoolToObject(data, "needUpdate", true);
    cJSON_AddNumberToObject(data, "version", v.decoration);
  } else {
    data = cJSON_CreateObject();
    cJSON_AddBoolToObject(data, "needUpdate", false);
  }
  cJSON_AddItemToObject(doc.get(), "data", data);
  reply(response, 200, printJson(doc.get()));
}

// typeId is checked for form, while targetId and gameVersion need only be present; none of the
// three affects the answer's contents.
void SandboxServer::GameAuth_(const httplib::Request& request, httplib::Response& response) {
  if (!RequireParams_(request, response, {"typeId", "targetId", "gameVersion"}) ||
      !CheckUser_(request, response, true)) {
    return;
  }
  if (!safeGameType(request.get_param_value("typeId"))) return errorReply(response, 400, "bad typeId");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ApiFault_(response)) return;
  Files::JsonDocument doc = newJsonObject();
  cJSON_AddNumberToObject(doc.get(), "code", 1);
  cJSON* data = cJSON_AddObjectToObject(doc.get(), "data");
  // Read once so that the token's suffix and the timestamp agree: at second 100 they are
  // "game-auth-token-100" and 100.
  const long long now = static_cast<long long>(std::time(nullptr));
  cJSON_AddStringToObject(data, "token", ("game-auth-token-" + std::to_string(now)).c_str());
  cJSON_AddStringToObject(data, "dispUrl", (Base_() + "/disp").c_str());
  cJSON_AddNumberToObject(data, "region", 1);
  cJSON_AddNumberToObject(data, "timestamp", static_cast<double>(now));
  // The scenario leaves the field out altogether instead of sending it empty.
  if (!Has_("auth-no-signature")) cJSON_AddStringToObject(data, "signature", "game-auth-signature");
  reply(response, 200, printJson(doc.get()));
}

// Does not compare the client's resVersion: the current map version and its URL are sent each
// time, and the client has to decide whether to download. No size or hash is given.
void SandboxServer::MapService_(const httplib::Request& request, httplib::Response& response) {
  if (!RequireParams_(request, response, {"gameType", "resVersion", "engineVersion"}) ||
      !CheckUser_(request, response, true)) {
    return;
  }
  const std::string gameType = request.get_param_value("gameType");
  if (!safeGameType(gameType)) return errorReply(response, 400, "bad gameType");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (ApiFault_(response)) return;
  if (Has_("map-error")) return errorReply(response, 500, "map service failure (scenario)");
  // Done before the URL is handed out, so that a failure to make the package shows as a 500 here
  // and not as a broken download later.
  if (!EnsureGamePackages_(gameType)) return errorReply(response, 500, "cannot make the map package");
  const Versions v = Versions_();
  Files::JsonDocument doc = newJsonObject();
  cJSON_AddNumberToObject(doc.get(), "code", 1);
  cJSON* data = cJSON_AddObjectToObject(doc.get(), "data");
  cJSON_AddNumberToObject(data, "resVersion", v.map);
  const std::string url = ResourceBase_() + "/map/" + gameType + "/map_" + std::to_string(v.map) + ".zip";
  cJSON_AddStringToObject(data, "durl", (url + (Has_("query-urls") ? "?sig=sandbox&t=1" : "")).c_str());
  reply(response, 200, printJson(doc.get()));
}

}  // namespace sandbox
