// Replies of the game resource web APIs (check-update, decoration, game
// authorisation, map version), each input given to every parser as the
// launcher gives a reply body, and to the log masking of those replies.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "update/gameresapi.h"

namespace {

// What every caller relies on, whether the parse succeeded or stopped early:
// an entry without an update has no packages, and packages are keyed by URL.
void checkEntries(const GameResInfoVector& infos) {
  for (const GameResInfo& info : infos) {
    if (!info.needUpdate) FUZZ_CHECK(info.updates.empty());
    for (const auto& [url, zip] : info.updates) FUZZ_CHECK(zip.url == url && !zip.downloaded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::asText(data, size));
  const Files::JsonDocument root = GameResApi::parseJson(text);

  GameResInfoVector infos;
  const bool checked = GameResApi::parseCheckGameResReturn(root.get(), infos);
  checkEntries(infos);
  if (checked) {
    const cJSON* list = cJSON_GetObjectItem(root.get(), "data");
    FUZZ_CHECK(infos.size() == static_cast<std::size_t>(cJSON_GetArraySize(list)));
  }

  GameResInfoVector decorations;
  bool decorationUpdate = true;
  const bool decorated = GameResApi::parseDecorationReturn(root.get(), decorations, decorationUpdate);
  checkEntries(decorations);
  FUZZ_CHECK(decorations.size() <= 1);
  if (decorated) FUZZ_CHECK(decorations.size() == 1 && decorations[0].resourceType == "DECORATION");
  if (decorationUpdate) FUZZ_CHECK(decorated && decorations[0].needUpdate && decorations[0].updates.size() == 1);

  std::int64_t mapVersion = -1;
  std::string mapUrl;
  if (GameResApi::parseGameMapReturn(root.get(), mapVersion, mapUrl)) {
    // The map version is compared and recorded as an unsigned number.
    FUZZ_CHECK(mapVersion >= 0);
  }

  // The log line of a reply never shows the authorisation's secrets.
  GameResApi::GameAuth auth;
  if (GameResApi::parseGameAuthReturn(root.get(), auth)) {
    const std::string masked = GameResApi::maskSecrets(text, auth.token);
    if (!auth.token.empty() && auth.token.find('*') == std::string::npos) {
      FUZZ_CHECK(masked.find(auth.token) == std::string::npos);
    }
    // The masking reads member names as written; names spelled with escapes
    // or holding NUL bytes (which JSON readers cut off) are not recognised.
    const bool literalNames = text.find('\0') == std::string::npos && text.find("\\u") == std::string::npos;
    const Files::JsonDocument maskedRoot = GameResApi::parseJson(masked);
    GameResApi::GameAuth maskedAuth;
    if (literalNames && GameResApi::parseGameAuthReturn(maskedRoot.get(), maskedAuth)) {
      FUZZ_CHECK(maskedAuth.token == "***" && maskedAuth.signature == "***");
    }
  }
  return 0;
}
